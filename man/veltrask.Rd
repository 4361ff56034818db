\name{veltrask}
\alias{veltrask}
\alias{veltrask.default}
\alias{veltrask.formula}
\alias{veltrask.veltrask_dataset}
\title{Fit Boosted Trees That Predict Several Conditional Quantiles}
\description{
Fits one gradient-boosted tree model that predicts the conditional quantiles
of a numeric response at the levels \eqn{k/(K+1)}, \eqn{k = 1, \dots, K}, or
at levels of one's choice (\code{quantiles}).
}
\usage{
veltrask(x, ...)

\method{veltrask}{default}(x, y, n_quantiles = 9, n_rounds = NULL, learning_rate = 0.1,
         max_depth = NULL, min_node_size = 20, sample_fraction = 0.8,
         max_bins = 255, patience = 30, valid = NULL, cv = NULL,
         verbose = NULL, ..., quantiles = NULL, leaf_budget = Inf, category_smoothing = 1,
         tolerance = 0, early_stopping = TRUE, calibrate = TRUE, threads = NULL,
         weights = NULL, feature_fraction = 1, monotone_constraints = NULL,
         support = "auto", exact_sums = FALSE)

\method{veltrask}{formula}(formula, data = NULL, subset = NULL, na.action = NULL, ...,
         valid = NULL, weights = NULL)

\method{veltrask}{veltrask_dataset}(x, ..., weights = NULL)
}
\arguments{
  \item{x}{the features: a numeric matrix, or a data frame whose columns are
    numeric, factor, character or logical (see Details); or a binned dataset
    (\code{\link{veltrask_dataset}}), which brings its responses and case
    weights (give the settings by name) and gives exactly the fit of the
    data it was made from.}
  \item{y}{the response: a numeric vector with one finite value per row of
    \code{x}.}
  \item{formula}{a formula \code{response ~ predictors}. Predictors are plain
    variables (transformations such as \code{log(z)} are allowed, interactions
    are not: the trees find them). \code{.} stands for all other columns;
    names that are not syntactic are written in backticks. A term with
    several columns (\code{poly(x, 2)}, \code{splines::ns(x, 3)}) becomes one
    feature per column, named as \code{model.matrix} names them.}
  \item{data}{a data frame holding the variables of \code{formula}.}
  \item{subset}{an optional expression selecting rows of \code{data}, as in
    \code{\link[stats]{lm}}.}
  \item{na.action}{what to do with rows whose response is missing: a function
    such as \code{na.omit} (drops them, with a message saying how many) or
    \code{na.fail} (an error). The default \code{NULL} takes
    \code{getOption("na.action")}, as \code{lm} does. Missing predictor values
    always stay: the trees route them.}
  \item{n_quantiles}{\eqn{K}, the number of quantile levels, from 1 to 1000;
    the levels are \eqn{k/(K+1)}. The default 9 gives the deciles. With
    \code{quantiles} it may be left out; given, it must be their number.}
  \item{quantiles}{the quantile levels to fit, instead of the grid
    \eqn{k/(K+1)}: a vector of at most 1000 distinct numbers strictly
    between 0 and 1 (distinct also in single precision, in which the model
    keeps them), such as \code{c(0.025, 0.5, 0.975)} for a 95\% interval and
    its median. They may come in any order: the fit sorts them, so its
    \code{targets}, its loss rows and the columns of \code{predict()} always
    ascend (\code{c(0.975, 0.025, 0.5)} fits and predicts as
    \code{c(0.025, 0.5, 0.975)} does). They are the model's levels everywhere: every
    tree is grown on the pinball-loss gradient of one of them, drawn at random,
    every leaf corrects each of them, and losses, early stopping and
    \code{predict()} use them. A fit costs about the same per level, so a few
    levels fit much faster than a grid fine enough to hold them (on 20 000
    rows, three levels took a fifth to a quarter of the time of
    \code{n_quantiles = 39} for the same test loss at 0.025 and 0.975; see
    \code{bench/results/levels.md} of the source package). Levels equal to
    \eqn{k/(K+1)} fit exactly what \code{n_quantiles = K} fits. \code{NULL} (the
    default) fits the grid. Quantiles at other levels are read off the fitted
    curve (\code{\link{predict.veltrask}}).}
  \item{n_rounds}{the largest number of boosting rounds; every round adds one
    tree. A whole number \eqn{\ge 0}. The default \code{NULL} means a cap of
    5000 rounds when the fit stops early (by cross-validation, held-out rows
    or \code{valid}), which early stopping reaches long before on every data
    set measured, and 100 rounds otherwise.}
  \item{learning_rate}{shrinkage of every tree's contribution, in
    \eqn{(0, 1]}. A leaf moves the quantiles of its rows by
    \code{learning_rate} times a quantile of their residuals: 1 moves them onto
    that quantile, less moves them part of the way. Larger rates overshoot, and
    from about 2 on every tree makes the fit worse until it overflows, so they
    are refused. A fit whose loss stops being finite all the same is stopped
    with an error rather than returned.}
  \item{max_depth}{the depth of the trees, from 0 (a single leaf) to 64. By
    default (\code{NULL}) 4 below 30 000 training rows and 6 from there:
    larger tables have the rows for deeper trees, which then reach a lower
    loss with fewer of them.}
  \item{min_node_size}{the fewest training rows a child of a split may get
    (\eqn{\ge 1}). On small data (such as \code{mtcars}) the default of 20
    can leave every tree a single leaf: when each tree is grown on fewer
    than twice this many rows, the fit warns and says how far to lower it.}
  \item{sample_fraction}{the share of the training rows each tree is grown on,
    in \eqn{(0, 1]}, drawn anew for every tree.}
  \item{max_bins}{the number of bins each numeric feature is cut into for the
    split search (2 to \eqn{2^{20}}). More bins find finer split points and
    make every histogram and split scan larger.}
  \item{patience}{when stopping early, training stops once this many rounds
    have passed without a lower loss out of fold, on the held-out or on the
    validation rows (\eqn{\ge 0}).}
  \item{valid}{optional validation data for early stopping. For the default
    method a list with elements \code{x} and \code{y}; for the formula method a
    data frame with the variables of the formula; for either, also a binned
    dataset made with \code{reference =} the training data's dataset or
    fit (\code{\link{veltrask_dataset}}). The model then keeps the
    trees up to the round with the lowest validation loss, and the loss history
    holds validation losses.}
  \item{verbose}{whether to show a progress line (rounds done, the current
    loss in the units of the response and the time spent; for a fit of a
    fixed number of rounds also an estimate of the time left, from the pace
    of the rounds after the first once a few have run). A fit that may stop
    early has no known end: its line names the best round so far and
    estimates, from the same pace, the time to the stop that round would
    bring, \code{patience} rounds after it, unless a later round beats it.
    On a console (a terminal, RStudio's, the Windows and macOS GUIs) the
    line is redrawn in place at most four times a second; where the output
    goes to a file or a pipe (a script's log), a new line is written every
    5 seconds instead, and once at the end. \code{NULL}
    (the default) shows it only in interactive sessions and only once a fit
    has run for 5 seconds, so short fits stay quiet; \code{TRUE} shows it from
    the first round, \code{FALSE} never. It does not change the fit.}
  \item{cv}{optional result of \code{\link{veltrask_cv}}. The fit then grows the
    number of trees chosen by the cross-validation, takes every setting not
    given explicitly in this call from it, and keeps its bandwidth (which
    \code{predict(bandwidth = fit$bandwidth)} applies when asked).}
  \item{leaf_budget}{how many of a tree's sampled rows its leaf quantiles are
    computed from, shared among the leaves in proportion to their size; a
    whole number \eqn{\ge 1}, or \code{Inf} (or \code{NULL}) for every sampled
    row. This trades accuracy for time: a leaf's \eqn{K} quantiles estimated
    from few rows are noisy (a budget of 1024 leaves about 64 rows to each
    leaf of a depth-4 tree), while every row costs a selection per level. On
    the data sets measured, every row (the default) gave an up to 12\% lower test
    loss than 1024 or 4096 rows, for about 1.5 times the time per tree and
    more trees before early stopping.}
  \item{category_smoothing}{how strongly a split on a categorical feature
    (factor, character or logical column) shrinks each level's mean toward
    the mean of the node before it orders the levels and scores the split; a
    number from 0 to \eqn{10^6}. In every node the spread of the level means
    is set against the spread that noise alone would give (a one-way
    random-effects analysis of variance of the working values), and so it is
    once per fit at the root of the first tree, which sees the most rows; a
    level of \eqn{n} rows keeps the share \eqn{n / (n + m)} of its deviation,
    where the prior weight \eqn{m} is \code{category_smoothing} times the
    smaller of the two estimated noise-to-signal ratios. A factor is not split
    on in a node where neither its levels there nor those at the first tree's
    root differ more than noise would make them; a factor whose levels did
    differ at that root is still split on in deep nodes, whose few rows per
    level could not show the effect again. This keeps factors with many small levels (postcodes,
    identifiers) from taking over the trees: on 20 000 training rows, a pure-noise
    factor of 2 000 levels raised the test loss by 1\% instead of 58\%, while
    real level effects with many rows per level shrink little. \code{0} orders
    levels by their raw means (the rule before this setting existed). Levels
    seen in few rows of a node go where the shrunk order placed them, at
    prediction too; levels absent from a node's rows go right. See
    \code{bench/results/factors.md} of the source package for the measurements.}
  \item{tolerance}{when stopping early, training also stops once the last
    \code{patience} rounds lowered the lowest held-out (or validation) loss by
    less than this share of it; a number from 0 to 1. The trees kept are still
    those up to the round with the lowest loss, so a fit with a tolerance keeps
    the first trees of the same fit without one (same seed). \code{0} (the
    default) stops by \code{patience} alone. \code{print(fit)} says which rule
    stopped the fit. See \code{bench/results/defaults-tolerance.md} of the
    source package for what it saved and cost on the benchmark's data sets.}
  \item{feature_fraction}{the share of the features each tree may split on,
    in \eqn{(0, 1]}: every tree draws \eqn{\max(1, \mathrm{round}(f p))} of the
    \eqn{p} features anew, without replacement, and splits only on them
    (LightGBM's \code{feature_fraction}, XGBoost's \code{colsample_bytree};
    \code{mtry} in the \pkg{parsnip} engine). The draw is made from R's
    generator in every round right after the round's level, before the
    features of the first node are shuffled: a partial Fisher--Yates shuffle
    of the feature numbers from the front, one uniform per feature kept. It
    adds no draw when every feature is kept, so \code{1} (the default) is
    exactly the fit without sampling. Fewer features per tree decorrelate the
    trees; every feature is still histogrammed, so a tree costs about as much.}
  \item{exact_sums}{\code{TRUE} sums the node histograms exactly: in a fit
    without case weights every sampled row's gradient in a round is one of
    two values (\eqn{1 - \tau}{1 - tau} where the prediction lies above the
    response, \eqn{-\tau}{-tau} elsewhere, at the round's level
    \eqn{\tau}{tau}), so each histogram cell counts its rows of either value,
    an integer that is the same in any order of addition, and forms its sum
    and squared sum from the two counts when the split search reads them. The
    same rows then give the same histogram, bit for bit, however they were
    split up: over the shards of \code{\link{veltrask_mpi}}
    (whose fit on any number of ranks is then this fit's, byte for byte, at
    any levels) or into a sibling found by subtraction. \code{FALSE} (the
    default) sums the gradients in single precision, in row order. The two
    fits differ only where splits tie but for rounding: on the benchmark's
    synthetic 100 000-row set and on diamonds, over three seeds, the test
    pinball loss moved by -1.0 \% to +0.3 \% (no direction: -0.17 \% on average
    on diamonds, +0.05 \% on the synthetic set), and a tree took about 4 \% fewer
    instructions, counting being cheaper than adding floats (see
    \code{bench/results/exact-sums.md} of the source package). Case weights
    give every row a value of its own, so \code{exact_sums = TRUE} refuses
    them.}
  \item{monotone_constraints}{directions the predictions must follow along
    some features: \code{NULL} (the default) for none, or a vector of
    \code{1} (or \code{"increasing"}: predictions never fall as the feature
    grows), \code{-1} (\code{"decreasing"}) and \code{0} (\code{"none"}),
    named by feature (\code{c(carat = 1)}) or one per feature in order. Only
    numeric and ordered features (ordered by their levels) can be
    constrained.

    What holds, for every row whatever its other features: along a
    constrained feature, the fitted quantiles at every level, the quantiles
    at every level between the outer fitted ones, the intervals within that
    range and the distribution function between the row's outer fitted
    quantiles follow the direction; \code{monotone = TRUE} (which keeps each
    row's levels in order) preserves it, and so does a calibration where the
    calibrated levels stay between the outer fitted ones. The tails beyond
    the outer fitted levels scale with each row's end segments, and views
    smoothed by \code{smooth} or \code{bandwidth} with its spread: these need
    not follow it (fit the extreme levels you need with \code{quantiles}).
    Missing values of a constrained feature go their own way, as in any
    split.

    How: a split on a constrained feature is taken only where the mean
    gradient of the tree's level orders the two sides in the constraint's
    direction. Each such split bounds the values its leaves may take, at
    every level, by the split node's own quantile of its rows' residuals at
    that level (the side of smaller values at or below it when predictions
    must rise, at or above it when they must fall), and every leaf's values
    are kept within the bounds of the constrained splits above it. A leaf
    held at a bound is stored with weight 1 and its contributions as values
    (\code{\link{veltrask_trees}}).

    On the diamonds table with \code{carat} constrained (the price's truth
    is monotone there), the test pinball loss of the defaults was 0.6\%
    higher over ten seeds (standard error 0.3\%), while every unconstrained
    fit had deciles that fell with carat on every test row probed
    (\code{bench/results/monotone.md} of the source package).}
  \item{early_stopping}{how the number of trees is chosen when there is no
    \code{valid} and no \code{cv}; the rows that choose it also calibrate the
    fit (\code{calibrate}, and the section Calibration).
    \code{TRUE} (the default): below 20 000 training rows as \code{"cv"},
    from 20 000 rows as \code{"holdout"}.
    \code{"cv"}: a 5-fold cross-validation, exactly as
    \code{veltrask_cv(folds = 5, bandwidth = FALSE)} with the same settings
    runs it (the folds drawn first, with R's generator, as
    \code{sample(rep_len(1:5, n))}; then the folds' trees, side by side, the
    same at any number of threads): trees are grown on each fold's other rows
    until \code{patience} rounds pass without a lower out-of-fold loss (summed
    over all rows), and the number of trees with the lowest one is grown again
    on all rows. It costs about five fits of four fifths of the rows, and
    \code{fit$cv} keeps its folds and curve.
    \code{"holdout"}: a random 10\% of the training rows is held out (drawn
    with R's generator, so \code{set.seed} repeats it), trees are grown on the
    rest until \code{patience} rounds pass without a lower held-out loss, the
    number of trees with the lowest held-out loss is kept and, with fewer than
    20 000 training rows, grown again on all rows (measured to pay 1-5\% in
    test loss there, and 0.5\% or less on larger sets for twice the time).
    A number in \eqn{(0, 0.5]} holds out that share instead. \code{FALSE}
    grows exactly \code{n_rounds} trees on all rows. Fewer than 400 training
    rows are never split; they get \code{n_rounds} trees. With \code{valid},
    the validation rows decide, as before. When no tree lowers the
    out-of-fold (held-out, validation) loss below that of the starting
    quantiles alone, the fit keeps no tree and \code{print(fit)} says so.
    Below 20 000 rows the cross-validation makes the default fit's
    calibration steadier (section Calibration) for about four times the time
    of holding rows out; \code{"holdout"} is the cheaper choice.}
  \item{calibrate}{whether and how the fit calibrates its predicted
    distribution on rows the model that predicts them did not see:
    \code{TRUE} (the default) by per-level shifts of the quantiles,
    \code{"cqr"} by CQR's constant widening of each interval (see
    \code{\link{veltrask_calibrate}} for both), \code{FALSE} not at all. The
    rows are those that chose the number of trees (\code{early_stopping}):
    every row as its fold's model predicts it, the rows held out as the model
    grown without them predicts them, or the \code{valid} rows; for a fit
    given \code{cv}, the out-of-fold predictions of every row. The section
    Calibration says what each guarantees. Calibrating draws no random number
    and leaves the trees as they are.}
  \item{...}{for the formula method, the settings above; otherwise unused
    (unknown arguments are an error).}
  \item{threads}{the number of threads for this call only (a whole number, at
    least 1); \code{NULL} uses \code{\link{veltrask_threads}()}. Results do not
    depend on it.}
  \item{weights}{case weights: \code{NULL} (every row counts once) or one
    finite, non-negative number per row, the largest at most \eqn{10^{30}}
    times the smallest positive one. With the formula
    method, as with \code{lm}, a column of \code{data} named without quotes (or
    its name as a string) or any vector; \code{subset} and dropped rows apply
    to it. Rows of weight 0 take no part. A \code{valid} list may carry its own
    \code{weights} element; with the formula method, weights named as a column
    of \code{data} weight the rows of a \code{valid} data frame by its column
    of that name (a \code{valid} without it counts its rows once each, with a
    warning). See \sQuote{Case weights}.}
  \item{support}{where the predicted distribution puts point masses (see
    \sQuote{Counts and point masses}): \code{"auto"} (the default) finds them
    in the training responses; \code{"continuous"} puts none;
    \code{"integer"} puts all probability on the whole numbers (from 0 when
    no training response is negative); a numeric vector gives the values the
    response takes (every training response must be one of them), which get
    all probability; \code{list(atoms = v)} gives point masses at the values
    \code{v} within an otherwise continuous response.}
}
\details{
The defaults were chosen by measurement on eight data sets from 405 to
260 000 training rows, against LightGBM fitted per level; the evidence (a grid
of settings against test pinball loss, fit time and interval coverage) is in
\code{bench/results/defaults.md} of the source package. In short: shallow
trees (depth 4; depth 6 from 30 000 training rows, \code{defaults-depth.md})
with leaf quantiles from every sampled row (\code{leaf_budget =
Inf}) and early stopping were better than the earlier defaults on every set;
more bins than 255 rarely helped once the leaf budget no longer depended on
them. \code{print(fit)} says how many trees were kept and why.

The settings \code{n_quantiles} to \code{patience}, \code{quantiles}, \code{leaf_budget},
\code{category_smoothing}, \code{tolerance}, \code{feature_fraction},
\code{monotone_constraints} and \code{exact_sums}, with their defaults and accepted ranges, are
listed by \code{\link{veltrask_settings}()}.

There is no L2 penalty on the leaves (XGBoost's \code{lambda}, LightGBM's
\code{lambda_l2}): there it shrinks a Newton step \eqn{G / (H + \lambda)},
which a small Hessian would otherwise blow up, while a leaf here moves its rows
by a quantile of their own residuals, which cannot exceed their range and has
no Hessian to guard. What such a penalty would add, shrinking the leaves of
few rows toward no change, is what \code{min_node_size} and
\code{learning_rate} control.

Factor, character and logical columns of a data frame are categorical: their
levels (for character columns the sorted distinct values; for logical columns
\code{"FALSE"} and \code{"TRUE"}) are stored with the fit, and new data are
coded by level name, so reordered factor levels or character columns predict
the same. Missing values (\code{NA}, and \code{NaN} in numeric columns) are
allowed in the features: every split learns a direction for them.

Ordered factors are ordinal: they enter the trees as their level codes
(1 for the first level, and so on), so splits respect the order; new data are
matched by level name, and a level not seen when fitting becomes missing with
a warning.

Numeric columns may be far from zero (times in seconds, dates, large
identifiers): every numeric column is shifted by the middle of its range
(stored with the fit, in \code{encoding}) in double precision before the
trees see it, and new data are shifted the same way. Date, POSIXct and difftime columns remember
their class: at prediction, a column of another class (a Date where POSIXct
was fitted, a plain number where a Date was) is an error naming the column and
both classes; difftime columns in other units and POSIXlt columns are
converted exactly (a difftime must carry units R knows, as \code{"secs"} to
\code{"weeks"}; one without is an error, when fitting as at prediction).

The model works in single precision, and results are reproducible for a given
\code{set.seed}. So that a response far from zero (such as
\code{1e8 + noise}) keeps its detail, the response is shifted by its median
and divided by a power of two near its spread (both in double, stored in
\code{y_transform}); predictions, losses, bandwidths and densities are
returned on the response's own scale. A constant response predicts that
constant at every level. The response must be finite and within single
precision (about \eqn{3.4 \times 10^{38}} in absolute value).
}
\section{Calibration}{
A default fit calibrates itself (\code{calibrate = TRUE}), so that its
intervals cover their level on new rows: the quantiles the model predicted
for rows it had not seen are compared with those rows' responses, and every
level's quantile is moved by a conformal shift (\code{\link{veltrask_calibrate}}).
\code{print(fit)} says where the rows came from and how the 80\% and 90\%
intervals covered them before and after (cross-fitted); \code{predict(fit,
calibrated = FALSE)} gives the uncalibrated distribution, and a calibration
on rows of your own (\code{veltrask_calibrate}) replaces the fit's own.

\itemize{
\item \strong{Out-of-fold rows} (the default from 400 to 20 000 training
rows, \code{early_stopping = "cv"}, or a fit given \code{cv} run on the same
rows and levels): every row as the model of its fold predicted it at the
chosen number of trees (cross-conformal). The shifts from these \eqn{n}
out-of-fold residuals apply to the fit grown on all rows. The guarantee is
approximate: the fold models are not the fit (each grew on four fifths of
the rows, so the fit is a little narrower on new rows if anything), and the
rows chose the number of trees, one number on all of them together. Every
row counts, so the shifts vary far less with the draw than those of a tenth
of the rows held out. Measured (\code{bench/results/} of the source
package): over 8 fits on halves of a daily time series (2 850 training
rows), the default's 80\%, 90\% and 95\% intervals covered 0.809, 0.906 and
0.953 on average, with standard deviations of 0.009, 0.011 and 0.008 between
the fits; calibrated on its 285 held-out rows, the same fits covered 0.800,
0.902 and 0.950 with 0.031, 0.029 and 0.017 (\code{calibration-spread.md};
test scores behaved alike). On seven real tables of 2 200 to 27 000
training rows (11 splits), the default's intervals of continuous responses
covered within 0.02 of their level but on one split of hotel prices, whose
80\% intervals covered 0.825: there the fold models, grown on four fifths of
the rows, missed more of the upper tail than the fit grown on all of them
does, and every calibration from their rows (CQR's too) covered more than
its level (\code{calibration.md}). The intervals of counts cover more than
their level: their ends are counts.
\item \strong{Held-out rows} (the default from 20 000 training rows,
\code{early_stopping = "holdout"} or a share): the model grown on the other
90\% predicts them. They also chose the number of trees, whose loss on them
is the lowest of all rounds, so at that round they look a little better
predicted than new rows are; so they are cross-fitted: split in two halves
(alternate rows), each half is scored at the round with the lowest loss on
the other half alone (the held-out model keeps the trees it grew past its
best round for this), and no row's residual comes from a round it helped to
choose. With 20 000 training rows or more the held-out model is the fit, and
the calibration's guarantee (\code{\link{veltrask_calibrate}}) holds for a
model whose number of trees was chosen on the other half (the fit's own was
chosen on both). Below 20 000 rows the fit is grown again on all rows and
the calibration applies to that refit, a model the rows did not score
(trained on 10\% more rows, so a little narrower on new rows if anything).
With 2 000 or more held-out rows the shifts are as steady as out-of-fold
ones; with a few hundred their coverage moves with the draw by about the
binomial error of so few rows (above). With 60 held-out rows of a
simulation, scoring them at the round they chose left the 90\% intervals
0.005 shorter of their level than cross-fitting them
(\code{calibration-selection.md}). Cross-fitting draws no random number and
costs one pass of the held-out rows through the trees.
\item \strong{Validation rows} (\code{valid}): the fit predicts them; they
also chose the number of trees, and are cross-fitted as above.
\item \strong{No rows}: fits of fewer than 400 rows neither cross-validate nor
hold rows out (and \code{early_stopping = FALSE} does neither); they stay uncalibrated and
\code{print(fit)} says so. Fit them with \code{cv} or calibrate them with
\code{\link{veltrask_calibrate}}. A fit of one level has no distribution to
calibrate.
}
Calibrating draws no random number and leaves the trees as they are: a fit
with \code{calibrate = FALSE} under the same seed has the same model.
}

\section{Counts and point masses}{
A count (doctor visits, claims, goals) or a response with a share of exact
zeros (rainfall, sales) has point masses that a continuous distribution
cannot show: tied quantiles become steep segments, and probability lands
between the values the response takes or below zero. A fit whose response
has them keeps a support (\code{fit$support}; \code{print(fit)} shows it),
and its predicted distribution puts the masses there; see
\code{\link{predict.veltrask}} for how. With \code{support = "auto"}:
\itemize{
  \item a response of whole numbers that repeat (at most one distinct value
    per 4 rows) and whose 10\% to 90\% quantiles lie at most 100 apart is a
    count: all probability on the whole numbers, from 0 when no training
    response is negative (else unbounded below), unbounded above;
  \item otherwise, the least or the greatest training response, when it holds
    at least 10\% of the rows, is an atom of a continuous response (exact
    zeros; a censoring limit), which also holds the probability below it (or
    above it);
  \item otherwise the response is continuous, as it always was. Ordinary
    continuous data never have such masses: prices rounded to whole units
    repeat, but span far more than 100 units, and no value holds a tenth of
    them.
}
Fewer than 20 training rows are always continuous. The trees do not depend
on the support: only the distribution built from their quantiles does, so
\code{support = "continuous"} predicts exactly what fits made before supports
existed predict, and those fits (which have no \code{support} field) stay
continuous.
}

\section{Case weights}{
A row of weight \eqn{w} counts as \eqn{w} rows would, by these rules (the fit
does not depend on the number of threads):
\itemize{
  \item Rows of weight 0 are removed before fitting (\code{nobs()} counts
    the others), and only the ratios of the remaining weights matter. Weights
    that are all equal (any value) are no weights: the fit is, bit for bit,
    the fit without weights (of the rows of positive weight). Other weights
    are divided by the smallest positive one and scaled by a power of 2 to a
    mean near 1 before the model, which keeps them in single precision, sees
    them. So weights \eqn{c w} give exactly the fit of \eqn{w} whenever
    every product \eqn{c w_i} is exact in double precision: for any power of
    2, and for whole-number weights times a whole number (below
    \eqn{2^{53}}). A factor such as 3 or 0.1 applied to weights of many
    digits rounds each product, and that rounding cannot in general be
    undone: the weights the model sees may then differ in their last bit
    (rarely: none of \eqn{8 \times 10^7} random weights scaled by 3, 0.1, 7
    or 1.1 did, but weights can be built that do), and where such a bit
    decides a tie between splits of equal gain the fit differs. The largest weight may be at
    most \eqn{10^{30}} times the smallest positive one: in single precision a
    row so much lighter than the rest would count as nothing.
  \item Split search: the squared error of each child is taken with weighted
    gradient sums against the child's weight sum (\eqn{-(\sum w g)^2 / \sum
    w}), so a split gains only where the weighted mean gradients differ, not
    where the weights do; \code{min_node_size} stays a count of rows.
  \item Starting quantiles: the \eqn{n} sorted responses are placed at
    \eqn{u_i = n C_i / W} (\eqn{C_i} the cumulative weight up to value
    \eqn{i}, \eqn{W} the total) and the type-7 rule of \code{quantile()}
    interpolates between the first values with \eqn{u_i \ge j} and
    \eqn{u_i \ge j + 1}, \eqn{j = \lfloor \tau (n - 1) + 1 \rfloor}. Equal
    weights give \code{quantile(y, type = 7)} exactly; integer weights give
    values close to those of repeated rows (within 0.015 for 500 standard
    normal responses with weights 1-3).
  \item Leaf quantiles: the weighted empirical quantile (inverse of the
    weighted distribution function) of the leaf rows' scaled residuals, the
    smallest value whose cumulative weight reaches \eqn{\tau W}; the rows a
    \code{leaf_budget} chooses are drawn without regard to weight.
  \item Losses: the weighted mean pinball loss, \eqn{\sum w \rho / \sum w}
    per level, on the training rows, the out-of-fold or held-out rows (which
    keep their weights) or \code{valid}, so early stopping weighs rows too.
  \item Tail indices of the predicted distribution: the weighted likelihood
    of the rows beyond each end quantile, a row counting as its weight
    relative to the mean weight (also in the 50 rows a side needs).
}
Integer weights and repeated rows give fits of similar quality but not the
same fit: the random draws depend on the number of rows. Calibration
(\code{\link{veltrask_calibrate}(weights = )}) and the scores
(\code{\link{veltrask_pinball}}, \code{veltrask_crps},
\code{veltrask_log_score}, \code{veltrask_coverage}) take weights too; cross-validation takes them with
\code{score = "loss"}.
}

\section{Saving}{
A fit is saved and loaded with \code{saveRDS} and \code{readRDS} (or in a
workspace). Keep saved files compressed, as \code{saveRDS} does by default:
damage to a compressed file is then an error when it is read, whereas a
damaged uncompressed file can crash R's own reader before veltrask sees it.

A restored fit checks on first use that it is the fit that was saved: the
native model carries a checksum, and the fit's seal covers every other field
that can change a prediction (the encoding of the features, the response's
scale, the levels, the bandwidth, the calibration and the rest). A field
changed after saving, or damaged in the file, is an error that names it;
refit, or load an undamaged copy. Only the \code{call} may be rewritten. Fits
saved by versions without a seal load as they are; a fit without a seal that
holds fields only sealed fits have had its seal removed, and is refused. A
restored fit uses only its own model: given the model handle of another fit,
it refuses to predict. The seal guards against damage and mix-ups, not
against deliberate forgery.
}

\section{Memory}{
Before a fit or a cross-validation allocates its buffers, their size (about
\eqn{n (8K + 8p + 40)} bytes for \eqn{n} rows, \eqn{p} features and
\eqn{K} levels, times the number of folds for \code{veltrask_cv}, plus
\eqn{4(K + 1) + 8} bytes per allowed round) is compared with the memory
the machine has free (\code{MemAvailable} of \file{/proc/meminfo} on Linux,
the physical memory elsewhere on macOS, no limit where neither can be read);
a request that does not fit is refused with the estimate and what to
change.
}

\value{
An object of class \code{"veltrask"}, a list with, among others:
  \item{targets}{the \eqn{K} fitted quantile levels (as stored in single
    precision); a saved fit keeps them.}
  \item{loss}{a \eqn{K \times} \code{n_trees} matrix: the mean pinball loss of
    every level after every tree, on the validation rows if given, otherwise on
    the training rows.}
  \item{n_trees}{the number of trees of the model.}
  \item{features, encoding}{the feature names and the encoding of every column
    (its type and, for categorical columns, its levels).}
  \item{settings}{the settings used.}
  \item{y_transform}{\code{list(centre, scale)}: the response is modelled as
    \code{(y - centre) / scale}.}
  \item{bandwidth, cv}{the cross-validated bandwidth and the
    \code{\link{veltrask_cv}} result (the one given, or the fit's own
    cross-validation when it chose its trees by one, without its out-of-fold
    predictions), or \code{NULL}.}
  \item{stopping}{how the number of trees was chosen: \code{method} is
    \code{"folds"} (the fit's own cross-validation, of \code{folds} folds;
    \code{cap}, the rounds it could run), \code{"holdout"}, \code{"valid"},
    \code{"cv"} (the one given) or \code{"fixed"}.}
  \item{calibration}{the fit's calibration (\code{\link{veltrask_calibrate}}):
    its \code{method}, \code{source} and number of rows \code{n}, its
    \code{levels} and their \code{shift}, the levels \code{knots} its
    distribution is defined at, and the \code{coverage} of its rows' 80\% and
    90\% intervals; or \code{NULL}, with the reason in \code{calibrate_note}.}
  \item{tail_index}{\code{c(lower, upper)}: the tail indices of the predicted
    distribution, estimated from the training rows beyond the end quantiles
    (see \code{\link{predict.veltrask}}).}
  \item{support}{where the predicted distribution puts point masses:
    \code{list(type = "continuous")}; \code{list(type = "integer", lower)};
    \code{list(type = "points", points)}; or \code{list(type = "atoms",
    atoms, floor, ceiling, tolerance, share)} (\code{floor}, \code{ceiling}:
    whether the lowest atom is the least training response, the highest the
    greatest). \code{detected} says whether it was found in the data or
    declared. Sealed with the fit.}
  \item{tail_beyond}{\code{c(lower, upper)}: how many training rows (or how
    much weight) lay beyond each end quantile; a side with fewer than 50 keeps
    index 0, and \code{print(fit)} says it was not estimated.}
  \item{bytes}{the model as a raw vector; a fit restored with
    \code{readRDS} rebuilds its native model from it on first use.}
  \item{seal}{a digest of every other field but \code{call}, taken when the
    fit is made (see Saving).}
}
\seealso{
\code{\link{predict.veltrask}}, \code{\link{veltrask_cv}},
\code{\link{plot.veltrask}}, \code{\link{summary.veltrask}},
\code{\link{veltrask_trees}}.
}
\examples{
set.seed(1)
fit <- veltrask(eruptions ~ waiting, data = faithful, n_rounds = 50)
fit
predict(fit, data.frame(waiting = c(50, 70, 90)))

# The same model from a matrix
set.seed(1)
fit2 <- veltrask(as.matrix(faithful["waiting"]), faithful$eruptions, n_rounds = 50)
identical(fit$loss, fit2$loss)

# Categorical features and validation data
d <- data.frame(x = runif(300), g = factor(sample(c("a", "b", "c"), 300, TRUE)))
d$y <- 3 * d$x + (d$g == "b") + rnorm(300, sd = 0.3)
fit3 <- veltrask(y ~ x + g, data = d[1:200, ], valid = d[201:300, ],
                 n_rounds = 300, learning_rate = 0.1)
fit3$n_trees

# Only the levels of a 90\% interval and the median
set.seed(1)
fit4 <- veltrask(eruptions ~ waiting, data = faithful, quantiles = c(0.05, 0.5, 0.95),
                 n_rounds = 50)
predict(fit4, data.frame(waiting = c(50, 90)), type = "interval", level = 0.9)
}
