# Demo: grows as the package grows.
library(veltrask)
cat("veltrask", as.character(packageVersion("veltrask")), "is installed.\n")
