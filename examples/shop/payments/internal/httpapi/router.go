package httpapi

import (
	"net/http"

	"github.com/gin-gonic/gin"
)

type chargeBody struct {
	OrderID     string `json:"orderId"`
	AmountCents int64  `json:"amountCents"`
}

// NewRouter serves the payments the order API asks for.
func NewRouter() *gin.Engine {
	r := gin.Default()
	api := r.Group("/api")
	api.POST("/payments", createPayment)
	api.GET("/payments/:id", getPayment)
	return r
}

func createPayment(c *gin.Context) {
	var body chargeBody
	if err := c.ShouldBindJSON(&body); err != nil {
		c.JSON(http.StatusBadRequest, gin.H{"error": err.Error()})
		return
	}
	c.JSON(http.StatusCreated, gin.H{"id": "pay-" + body.OrderID, "status": "charged"})
}

func getPayment(c *gin.Context) {
	c.JSON(http.StatusOK, gin.H{"id": c.Param("id"), "status": "charged"})
}
