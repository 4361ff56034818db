// External-pointer handles: one tag symbol per record kind, checked with the
// null address on every use, and a finalizer that frees the record once.
#pragma once

#define R_NO_REMAP
#include <Rinternals.h>

#include <memory>

#include "boost/Tree.h"
#include "bridge/Boost_Params.h"
#include "data/RMatrix.h"

// A new handle of each kind, protected (the caller unprotects), with its
// finalizer registered and a null address. The handle is made before its
// record exists, so that an R error while making it cannot leak the record;
// `attach_record` then hands the complete record over to the handle.
SEXP make_data_matrix_handle(SEXP matrix);
SEXP make_params_handle();
SEXP make_model_handle();

template <typename Record>
void attach_record(SEXP handle, std::unique_ptr<Record> record) {
  R_SetExternalPtrAddr(handle, record.release());
}

// The record behind a handle. Raise an R error naming `arg` when the object
// is not a handle of that kind or its record is gone (freed, or restored from
// a saved session); call them before the routine owns any C++ object.
RMatrix* data_matrix_from_handle(SEXP handle, const char* arg);
Boost_Params* params_from_handle(SEXP handle, const char* arg);
Trained_Model* model_from_handle(SEXP handle, const char* arg);
