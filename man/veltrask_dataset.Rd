\name{veltrask_dataset}
\alias{veltrask_dataset}
\alias{veltrask_dataset.default}
\alias{veltrask_dataset.formula}
\alias{print.veltrask_dataset}
\alias{dim.veltrask_dataset}
\alias{dimnames.veltrask_dataset}
\alias{[.veltrask_dataset}
\title{A Binned Dataset: the Features Kept Compactly, for Fits, Cross-Validation and Calibration}
\description{
Reads a data frame or matrix once, column by column, and keeps its features in
the few bytes a row that every fit of them needs, with the responses, the case
weights and the encoding that prediction needs. \code{\link{veltrask}},
\code{\link{veltrask_cv}}, \code{\link{veltrask_calibrate}} and
\code{\link{predict.veltrask}} take it where they take features, and give
exactly what they give for the data it was made from (the same trees, losses,
tails, bandwidths and random stream afterwards); the data may then be
dropped. Fits, held-out rows and the folds of a cross-validation (also those
of the default fit below 20 000 rows, which chooses its trees and calibrates
itself by one) read it where it is, through their rows, without copies; point
masses (\code{support}) are found from the dataset's responses.
}
\usage{
veltrask_dataset(x, ...)

\method{veltrask_dataset}{default}(x, y = NULL, ..., weights = NULL, reference = NULL)

\method{veltrask_dataset}{formula}(formula, data = NULL, subset = NULL, na.action = NULL,
                 ..., weights = NULL, reference = NULL)

\method{print}{veltrask_dataset}(x, ...)
}
\arguments{
  \item{x, y, formula, data, subset, na.action}{the features and responses, as
    for \code{\link{veltrask}} (a data frame or matrix and a numeric vector, or
    a formula and a data frame). \code{y} may be \code{NULL} for rows that are
    only predicted. With a \code{reference} made from a formula, \code{x} is a
    data frame read through its formula, and \code{y} defaults to its
    response column when \code{x} holds it.}
  \item{weights}{case weights, as for \code{\link{veltrask}}: rows of weight 0
    are left out (before the encoding is learnt, as \code{veltrask()} does) and
    the rest are scaled as there.}
  \item{reference}{\code{NULL} to learn the encoding of the features from
    \code{x} (the training data), or a binned dataset or fit whose encoding
    the new rows take: validation, calibration and test rows must be coded
    as the training rows are to be used with a fit of them.}
  \item{...}{unused.}
}
\details{
A fit bins the rows it is grown on (a fit that holds rows out for early
stopping, and each fold of a cross-validation, bins fewer rows than the
dataset holds), and rows outside a tree's sample are sent down the tree by
their values where a bin straddles a threshold; so a numeric column keeps each
row's value in single precision, the precision of the trees. It does so in one
byte a row when it holds at most 255 distinct values, two bytes up to 65 535,
and four beyond (the value itself; also for a column holding both
\code{-0} and \code{0}, which ranks cannot tell apart). A factor, character or
logical column keeps its level codes in one byte up to 255 levels, two up to
65 535 and four beyond. A double column of continuous values thus takes half
of its eight bytes a row, a factor a quarter of its four. \code{print()} shows
how each column is kept and the bytes it all takes.

The dataset is an ordinary R object: it may be saved with
\code{saveRDS()} and read back. \code{dim()} gives its rows and features, and
\code{ds[rows, ]} takes some of its rows.
}
\value{
A \code{"veltrask_dataset"}: a list holding the stored columns, the number of
rows, the responses (or \code{NULL}), the weights (or \code{NULL}), the
encoding of the features and, when made from a formula, its terms.
}
\seealso{
\code{\link{veltrask}}, \code{\link{veltrask_cv}}, \code{\link{veltrask_calibrate}}.
}
\examples{
data(mtcars)
ds <- veltrask_dataset(mpg ~ ., data = mtcars[1:24, ])
ds
set.seed(1)
fit <- veltrask(ds, n_rounds = 20, min_node_size = 3, threads = 1)
test <- veltrask_dataset(mtcars[25:32, ], reference = ds)
predict(fit, test)[, c("10\%", "50\%", "90\%")]
# The same fit as from the data frame.
set.seed(1)
same <- veltrask(mpg ~ ., data = mtcars[1:24, ], n_rounds = 20, min_node_size = 3,
                 threads = 1)
identical(predict(same, mtcars[25:32, ]), predict(fit, mtcars[25:32, ]))
}
