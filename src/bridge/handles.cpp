/*
 * Makes and checks the external pointers through which R holds native records. A handle starts
 * with a null address, attach_record gives it its record, and the typed lookups return that record
 * after checking tag and address. Garbage collection frees it through the finalizer.
 */
#include "bridge/handles.h"

namespace {

const char* const kDataMatrixTag = "veltrask_data_matrix";
const char* const kParamsTag = "veltrask_params";
const char* const kModelTag = "veltrask_model";

// Clearing the address after the delete makes a second run stop at the null check. A handle whose
// record was never attached stops there too.
template <typename Record>
void finalize(SEXP handle) {
  auto* record = static_cast<Record*>(R_ExternalPtrAddr(handle));
  if (record == nullptr) return;
  delete record;
  R_ClearExternalPtr(handle);
}

template <typename Record>
SEXP make_handle(const char* tag, SEXP protected_object) {
  SEXP handle = PROTECT(R_MakeExternalPtr(nullptr, Rf_install(tag), protected_object));
  // TRUE also runs the finalizer when R exits normally.
  R_RegisterCFinalizerEx(handle, finalize<Record>, TRUE);
  return handle;
}

// Rf_install returns one symbol per name, so comparing pointers compares tags. The tag must match
// before the callers' casts from void* are valid.
void* record_from_handle(SEXP handle, const char* tag, const char* kind, const char* arg) {
  if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != Rf_install(tag)) {
    Rf_error("`%s` must be a veltrask %s handle", arg, kind);
  }
  void* record = R_ExternalPtrAddr(handle);
  if (record == nullptr) {
    Rf_error("`%s` is a %s handle that is no longer valid: it was freed, or restored from "
             "a saved R session where native handles come back empty. Re-create it (re-fit "
             "the model, or predict through the veltrask object, which rebuilds its handle)",
             arg, kind);
  }
  return record;
}

}  // namespace

// The handle keeps `matrix` reachable, since the record points into its values instead of copying
// them.
SEXP make_data_matrix_handle(SEXP matrix) {
  return make_handle<RMatrix>(kDataMatrixTag, matrix);
}
SEXP make_params_handle() { return make_handle<Boost_Params>(kParamsTag, R_NilValue); }
SEXP make_model_handle() { return make_handle<Trained_Model>(kModelTag, R_NilValue); }

RMatrix* data_matrix_from_handle(SEXP handle, const char* arg) {
  return static_cast<RMatrix*>(record_from_handle(handle, kDataMatrixTag, "data-matrix", arg));
}
Boost_Params* params_from_handle(SEXP handle, const char* arg) {
  return static_cast<Boost_Params*>(record_from_handle(handle, kParamsTag, "parameter", arg));
}
Trained_Model* model_from_handle(SEXP handle, const char* arg) {
  return static_cast<Trained_Model*>(record_from_handle(handle, kModelTag, "model", arg));
}
