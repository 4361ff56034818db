#include <memory>

#include "boost/Tree.h"
#include "bridge/call_failure.h"
#include "bridge/handles.h"
#include "bridge/routines.h"

// A model handle holding the first `n_trees` trees of a model (fewer when it
// has fewer), sharing them with it: the model a fit stopped after that many
// rounds would have kept, for scoring any stopping point from one long fit.
extern "C" SEXP C_model_head(SEXP model_ptr, SEXP n_trees) {
  const Trained_Model* model = model_from_handle(model_ptr, "model_ptr");
  const int keep = Rf_asInteger(n_trees);
  if (keep == NA_INTEGER || keep < 0) Rf_error("`n_trees` must be a whole number of 0 or more");
  SEXP handle = make_model_handle();
  return guarded_call(1, [&] {
    auto head = std::make_unique<Trained_Model>(*model);
    if (keep < head->n_trees) {
      head->n_trees = keep;
      head->trees.resize(static_cast<std::size_t>(keep));
    }
    attach_record(handle, std::move(head));
    return handle;
  });
}
