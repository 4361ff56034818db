# The real tables of the calibration benchmarks (bench/calibration_candidates.R,
# bench/calibration_default.R): one data frame each, the response in `y`.
# modeldata >= 1.2 (hotel_rates) and fueleconomy come from CRAN; they can live
# in a library of their own on R_LIBS.

calibration_tables <- list(
  # Counts: doctor's office visits of elderly patients (many zeros, a long tail).
  nmes = function() {
    e <- new.env()
    utils::data("NMES1988", package = "AER", envir = e)
    d <- e$NMES1988
    out <- d[c("health", "chronic", "adl", "region", "age", "afam", "gender", "married", "school",
               "income", "employed", "insurance", "medicaid")]
    out$y <- as.double(d$visits)
    out
  },
  # Skewed prices.
  diamonds = function() {
    d <- as.data.frame(ggplot2::diamonds)
    for (v in c("cut", "color", "clarity")) d[[v]] <- factor(as.character(d[[v]]))
    names(d)[names(d) == "price"] <- "y"
    d$y <- as.double(d$y)
    d
  },
  hotel = function() {
    d <- as.data.frame(modeldata::hotel_rates)
    d$arrival_date <- NULL
    names(d)[names(d) == "avg_price_per_room"] <- "y"
    d
  },
  # A daily time series with calendar features: CTA ridership at Clark/Lake,
  # with the stations' ridership two weeks before, weather and games.
  chicago = function() {
    d <- as.data.frame(modeldata::Chicago)
    date <- d$date
    d$date <- NULL
    names(d)[names(d) == "ridership"] <- "y"
    d$weekday <- factor(weekdays(date))
    d$month <- as.POSIXlt(date)$mon + 1
    d$year <- as.POSIXlt(date)$year + 1900
    d$yday <- as.POSIXlt(date)$yday
    d
  },
  # Test scores: first-grade maths scores of the STAR class-size experiment.
  star = function() {
    e <- new.env()
    utils::data("STAR", package = "AER", envir = e)
    d <- e$STAR
    out <- d[c("gender", "ethnicity", "birth", "star1", "lunch1", "school1", "degree1", "ladder1",
               "experience1", "tethnicity1", "system1", "schoolid1")]
    out$birth <- as.numeric(out$birth)
    out$y <- as.double(d$math1)
    out[!is.na(out$y), ]
  },
  # Fuel economy: highway miles per gallon of cars sold in the US, 1984-2015.
  fuel = function() {
    d <- as.data.frame(fueleconomy::vehicles)
    out <- data.frame(make = factor(d$make), year = d$year, class = factor(d$class),
                      trans = factor(d$trans), drive = factor(d$drive), cyl = d$cyl,
                      displ = d$displ, fuel = factor(d$fuel), y = as.double(d$hwy))
    out
  },
  # Wages (log-normal-like, heavy right tail).
  cps = function() {
    e <- new.env()
    utils::data("CPS1988", package = "AER", envir = e)
    d <- e$CPS1988
    names(d)[names(d) == "wage"] <- "y"
    d
  }
)

# Half the rows to fit, half to test, under `seed`.
split_table <- function(d, seed) {
  set.seed(seed)
  train <- sort(sample.int(nrow(d), nrow(d) %/% 2))
  rownames(d) <- NULL
  list(train = d[train, , drop = FALSE], test = d[-train, , drop = FALSE])
}
