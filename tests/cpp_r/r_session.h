// An R session embedded in the test program, for oracle values computed by
// R's own functions on data the tests generate. This header stays free of
// R's headers; the glue tests reach R objects through r_value.h.
#pragma once

#include <string>
#include <vector>

namespace rtest {

// Starts R once (--vanilla); R_HOME must be set (ctest sets it; the
// compiled-in value of `R RHOME` is the fallback).
void start_r();

// Binds a numeric vector to `name` in R's global environment.
void set_doubles(const std::string& name, const std::vector<double>& values);

// Evaluates R code in the global environment and returns its value as
// doubles (NA as NaN). An R error throws std::runtime_error with R's text.
std::vector<double> eval_doubles(const std::string& code);
double eval_double(const std::string& code);

}  // namespace rtest
