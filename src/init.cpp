// Package load: registration of every routine of the routine table, and the
// sink that sends the algorithms' lines to R's console.
#include <R_ext/Rdynload.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "r/console.h"
#include "r/metadata.h"

extern "C" void R_init_quorvex(DllInfo* dll) {
    const auto table = quorvex::r::get_quorvex_metadata();
    std::vector<char*> names;
    std::vector<R_CallMethodDef> entries;
    names.reserve(table.size());
    entries.reserve(table.size() + 1);
    for (const auto& rec : table) {
        char* name = static_cast<char*>(std::malloc(rec.c_name.size() + 1));
        std::memcpy(name, rec.c_name.c_str(), rec.c_name.size() + 1);
        names.push_back(name);
        entries.push_back({name, rec.entry, static_cast<int>(rec.args.size())});
    }
    entries.push_back({nullptr, nullptr, 0});
    R_registerRoutines(dll, nullptr, entries.data(), nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, FALSE);
    for (char* name : names) std::free(name);
    quorvex::r::install_console_sink();
}

extern "C" void R_unload_quorvex(DllInfo*) { quorvex::r::remove_console_sink(); }
