# The README's figure of what drives the spread: ozone in New York
# (airquality), each day's contributions to the width of its 80% interval,
# and the widest day's quantiles built up feature by feature. Writes
# veltrask-spread.png (or the file named by the first argument).
library(veltrask)
out <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(out)) out <- "veltrask-spread.png"

aq <- airquality[!is.na(airquality$Ozone), ]
aq$Month <- factor(month.abb[aq$Month], levels = month.abb[5:9])
set.seed(7)
cv <- veltrask_cv(Ozone ~ Solar.R + Wind + Temp + Month, data = aq, folds = 5)
fit <- veltrask(Ozone ~ Solar.R + Wind + Temp + Month, data = aq, cv = cv)
q <- predict(fit, aq)
wide <- which.max(q[, "90%"] - q[, "10%"])

png(out, width = 1300, height = 500, res = 110)
par(mfrow = c(1, 2))
veltrask_plot_contributions(fit, aq, main = "What widens the 10%-90% interval")
veltrask_plot_breakdown(fit, aq, row = wide, main = "The widest day, feature by feature")
invisible(dev.off())
cat("Wrote", out, "\n")
