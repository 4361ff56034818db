// How responses come in: one per row of the data, or one per row of the
// table the data are a view of (so a view of some rows needs no copy of
// them); and moved to the model's scale on the way, (y - centre) / scale in
// double, then narrowed to float, as R's own arithmetic would give it. The
// default takes y as it is, one per row of the data.
#pragma once

struct Response_Scale {
  bool by_table_row = false;
  bool apply = false;
  double centre = 0.0;
  double scale = 1.0;

  float narrow(double y) const {
    return static_cast<float>(apply ? (y - centre) / scale : y);
  }
};
