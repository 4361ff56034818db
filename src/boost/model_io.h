// Byte image of a trained model, so that an R object can carry its model
// through saveRDS / readRDS: a magic tag, a format version, every field as a
// little-endian fixed-width value (floats by their exact bit pattern), and a
// closing checksum. Reading validates everything that routing or prediction
// relies on, so corrupt bytes end in an exception, never in a bad model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "boost/Tree.h"

// Version 2 adds the training weight of every node after each tree's nodes
// (Tree::cover). A model without covers is written as version 1, byte for
// byte as before, and both versions are read.
constexpr uint32_t kModelFormatVersion = 2;
constexpr uint32_t kFirstModelFormatVersion = 1;

// The version `write_model` gives `model`: 1 when no tree carries covers.
uint32_t model_format_version(const Trained_Model& model);

// Number of bytes `write_model` produces; throws std::runtime_error when the
// model is inconsistent (fewer trees than n_trees, a missing tree).
size_t model_byte_size(const Trained_Model& model);

// Writes the image of `model` into `out`, which holds model_byte_size bytes.
void write_model(const Trained_Model& model, uint8_t* out);

std::vector<uint8_t> serialize_model(const Trained_Model& model);

// Rebuilds a model from an image; throws std::runtime_error with a message
// saying what is wrong when the bytes are not a complete, valid image.
Trained_Model deserialize_model(const uint8_t* bytes, size_t size);

// Where the first NaN or infinity among the learning rate, the starting values
// and the kept trees' leaf weights and values is, or "" when there is none.
// Such a model is refused when read, and a fit that produces one has diverged.
std::string first_non_finite(const Trained_Model& model);
