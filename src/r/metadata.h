// The routine table: every registered routine with its arguments, result
// kind and help text. Registration, the metadata list and the generated R
// wrappers all come from it.
#pragma once

#include <string>
#include <vector>

#include "r/routines.h"

namespace quorvex::r {

struct RoutineArgument {
    std::string name;
    std::string arg_type;
};

struct RoutineRecord {
    std::string doc;
    std::string r_name;
    std::string c_name;
    std::vector<RoutineArgument> args;
    std::string return_type;
    DL_FUNC entry;
    bool hidden;
};

std::vector<RoutineRecord> get_quorvex_metadata();

// R source of the wrapper functions of every visible routine.
std::string make_wrappers(const std::vector<RoutineRecord>& table, bool use_symbols, const std::string& package);

}  // namespace quorvex::r
