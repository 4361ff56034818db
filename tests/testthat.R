library(testthat)
library(veltrask)

test_check("veltrask")
