#pragma once
#include <filesystem>
#include <optional>

#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::library {

// The first seed-file candidate of `paths` that is an existing regular file (absolute,
// normalised).
std::optional<std::filesystem::path> find_seed_pdf(const app::Paths& paths);
// Creates the default course when there is none (or always when `force`); true when a
// course was created.
bool seed_default_course(const store::Store& store, app::Services& services, bool force = false);

}  // namespace tessaro::library
