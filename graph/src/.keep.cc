// placeholder until first sources land
