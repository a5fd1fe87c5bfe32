skip_under_check_tool <- function(tools) {
  tool <- Sys.getenv("TAZBO_CHECK_TOOL")
  skip_if(tool %in% tools, paste("slow or unreliable under", tool))
}
