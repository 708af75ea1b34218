#pragma once
// Rust scope model records. Only the crate record exists so far: the language
// assembly fills it and the Rust family entry takes it; the crate index, use
// trees and path walking arrive with the Rust parser.
#include <optional>
#include <string>
#include <vector>

namespace vesk_graph::rust_paths {

// One Cargo package of the repository.
struct RustCrate {
  std::string crate_ident;              // package name, "-" made "_"
  std::string dir_prefix;               // package directory, "/" made "::"; "" at the root
  std::vector<std::string> roots;       // target root module qnames, sorted
  std::optional<std::string> lib_root;  // module qname of src/lib.rs
  bool operator==(const RustCrate&) const = default;
};

}  // namespace vesk_graph::rust_paths
