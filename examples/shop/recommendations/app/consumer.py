import json

import pika

from app.billing import refund_if_cancelled
from app.store import record_order


def on_order_created(channel, method, properties, body):
    order = json.loads(body)
    record_order(order["customerId"], [line["sku"] for line in order["items"]])
    refund_if_cancelled(order)
    channel.basic_ack(delivery_tag=method.delivery_tag)


def run():
    connection = pika.BlockingConnection(pika.ConnectionParameters("rabbitmq"))
    channel = connection.channel()
    channel.queue_declare(queue="order-created", durable=True)
    channel.basic_consume(queue="order-created", on_message_callback=on_order_created)
    channel.start_consuming()
