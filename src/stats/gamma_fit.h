// Maximum-likelihood gamma fit and the gamma null of enrichment scores.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/result.h"
#include "stats/methods_error.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

struct GammaFit {
    double shape = 0.0;
    double scale = 0.0;
};

struct NullAnchorFit {
    double anchor_size = 0.0;
    double shape_pos = 0.0;
    double scale_pos = 0.0;
    double shape_neg = 0.0;
    double scale_neg = 0.0;
    double pos_ratio = 0.0;
    double ks_pos = 1.0;
    double ks_neg = 1.0;
};

struct NullParameters {
    double shape_pos = 0.0;
    double scale_pos = 0.0;
    double shape_neg = 0.0;
    double scale_neg = 0.0;
    double pos_ratio = 0.0;
};

// The digamma and trigamma approximations the Newton iteration uses.
double gamma_fit_digamma(double k);
double gamma_fit_trigamma(double k);

core::Result<GammaFit, StatisticsError> fit_gamma(const std::vector<double>& observations);

core::Result<NullAnchorFit, StatisticsError> fit_null_at_anchor(const std::vector<double>& scores,
                                                                std::size_t anchor_size, bool symmetric,
                                                                bool ks_test);

// (p-value, signed z-score) of one enrichment score.
core::Result<std::pair<double, double>, MethodsError> null_p_value(double score, const NullParameters& parameters);

}  // namespace quorvex::stats
