library(testthat)
library(tazbo)

test_check("tazbo")
