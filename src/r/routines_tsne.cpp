// Routine bodies: tsne.
#include "r/convert.h"
#include "r/frame.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {

SEXP body_rs_tsne(const RMatrix& embd, std::uint64_t n_dim, double perplexity, const std::string& approx_type, SEXP tsne_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)n_dim;
    (void)perplexity;
    (void)approx_type;
    (void)tsne_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_tsne");
}

SEXP body_rs_tsne_from_knn(const RMatrix& embd, SEXP knn_data, std::uint64_t n_dim, double perplexity, const std::string& approx_type, SEXP tsne_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)knn_data;
    (void)n_dim;
    (void)perplexity;
    (void)approx_type;
    (void)tsne_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_tsne_from_knn");
}

SEXP body_rs_densne(const RMatrix& embd, std::uint64_t n_dim, double perplexity, const std::string& approx_type, SEXP densne_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)n_dim;
    (void)perplexity;
    (void)approx_type;
    (void)densne_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_densne");
}

SEXP body_rs_densne_from_knn(const RMatrix& embd, SEXP knn_data, std::uint64_t n_dim, double perplexity, const std::string& approx_type, SEXP densne_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)knn_data;
    (void)n_dim;
    (void)perplexity;
    (void)approx_type;
    (void)densne_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_densne_from_knn");
}

SEXP body_rs_dreams(const RMatrix& embd, const RMatrix& reference, std::uint64_t n_dim, double perplexity, const std::string& approx_type, SEXP dreams_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)reference;
    (void)n_dim;
    (void)perplexity;
    (void)approx_type;
    (void)dreams_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_dreams");
}

SEXP body_rs_dreams_from_knn(const RMatrix& embd, SEXP knn_data, const RMatrix& reference, std::uint64_t n_dim, double perplexity, const std::string& approx_type, SEXP dreams_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)knn_data;
    (void)reference;
    (void)n_dim;
    (void)perplexity;
    (void)approx_type;
    (void)dreams_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_dreams_from_knn");
}

}  // namespace
}  // namespace quorvex::r

extern "C" SEXP wrap__rs_tsne(SEXP s_embd, SEXP s_n_dim, SEXP s_perplexity, SEXP s_approx_type, SEXP s_tsne_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_tsne", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto n_dim = as_count(s_n_dim);
        const auto perplexity = as_number(s_perplexity);
        const auto approx_type = as_string(s_approx_type);
        const auto tsne_params = as_list(s_tsne_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_tsne(embd, n_dim, perplexity, approx_type, tsne_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_tsne_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_perplexity, SEXP s_approx_type, SEXP s_tsne_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_tsne_from_knn", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto knn_data = as_list(s_knn_data);
        const auto n_dim = as_count(s_n_dim);
        const auto perplexity = as_number(s_perplexity);
        const auto approx_type = as_string(s_approx_type);
        const auto tsne_params = as_list(s_tsne_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_tsne_from_knn(embd, knn_data, n_dim, perplexity, approx_type, tsne_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_densne(SEXP s_embd, SEXP s_n_dim, SEXP s_perplexity, SEXP s_approx_type, SEXP s_densne_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_densne", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto n_dim = as_count(s_n_dim);
        const auto perplexity = as_number(s_perplexity);
        const auto approx_type = as_string(s_approx_type);
        const auto densne_params = as_list(s_densne_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_densne(embd, n_dim, perplexity, approx_type, densne_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_densne_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_perplexity, SEXP s_approx_type, SEXP s_densne_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_densne_from_knn", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto knn_data = as_list(s_knn_data);
        const auto n_dim = as_count(s_n_dim);
        const auto perplexity = as_number(s_perplexity);
        const auto approx_type = as_string(s_approx_type);
        const auto densne_params = as_list(s_densne_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_densne_from_knn(embd, knn_data, n_dim, perplexity, approx_type, densne_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_dreams(SEXP s_embd, SEXP s_reference, SEXP s_n_dim, SEXP s_perplexity, SEXP s_approx_type, SEXP s_dreams_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_dreams", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto reference = as_nullable_matrix(s_reference);
        const auto n_dim = as_count(s_n_dim);
        const auto perplexity = as_number(s_perplexity);
        const auto approx_type = as_string(s_approx_type);
        const auto dreams_params = as_list(s_dreams_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_dreams(embd, reference, n_dim, perplexity, approx_type, dreams_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_dreams_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_reference, SEXP s_n_dim, SEXP s_perplexity, SEXP s_approx_type, SEXP s_dreams_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_dreams_from_knn", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto knn_data = as_list(s_knn_data);
        const auto reference = as_nullable_matrix(s_reference);
        const auto n_dim = as_count(s_n_dim);
        const auto perplexity = as_number(s_perplexity);
        const auto approx_type = as_string(s_approx_type);
        const auto dreams_params = as_list(s_dreams_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_dreams_from_knn(embd, knn_data, reference, n_dim, perplexity, approx_type, dreams_params, seed, use_high_precision, verbose);
    });
}
