#' @keywords internal
"_PACKAGE"

#' @useDynLib tazbo, .registration = TRUE
#' @importFrom Rcpp evalCpp
NULL
