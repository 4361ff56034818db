# veltrask: boosted trees that predict several conditional quantiles at once,
# with cross-validated tree counts and bandwidths, and smoothed conditional
# densities. The fitting and prediction work is native (src/); this R layer
# checks arguments, encodes data, and keeps fits saveable.
