# The README calibration figures: 20 random train / calibrate / test splits of
# MASS::Boston, 80 % intervals before and after veltrask_calibrate(), and one
# constant widening of the raw intervals fitted on the same calibration rows.
#   Rscript bench/calibration_boston.R
library(veltrask)
data(Boston, package = "MASS")
res <- t(sapply(1:20, function(s) {
  set.seed(s)
  part <- sample(rep(c("train", "calibrate", "test"), length.out = nrow(Boston)))
  test <- Boston[part == "test", ]; cal <- Boston[part == "calibrate", ]
  fit0  <- veltrask(medv ~ ., data = Boston[part == "train", ])
  fit  <- veltrask_calibrate(fit0, cal)
  adj <- predict(fit, test, type = "interval", level = 0.8)
  qc <- predict(fit0, cal, type = "interval", level = 0.8)
  e <- pmax(qc[, 1] - cal$medv, cal$medv - qc[, 2])
  E <- sort(e)[ceiling((nrow(cal) + 1) * 0.8)]
  raw <- predict(fit0, test, type = "interval", level = 0.8)
  cq <- cbind(raw[, 1] - E, raw[, 2] + E)
  c(raw = mean(test$medv >= raw[, 1] & test$medv <= raw[, 2]), wraw = mean(raw[, 2] - raw[, 1]),
    cal = mean(test$medv >= adj[, 1] & test$medv <= adj[, 2]), wcal = mean(adj[, 2] - adj[, 1]),
    cqr = mean(test$medv >= cq[, 1] & test$medv <= cq[, 2]), wcqr = mean(cq[, 2] - cq[, 1]))
}))
print(colMeans(res)); print(apply(res, 2, sd) / sqrt(20))
