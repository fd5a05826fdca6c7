#pragma once
// What of the native datasets folder the dataset key cannot read is set aside, so that it
// blocks nothing and loses nothing; and a folder set aside earlier comes back once the key
// reads it again, so that no one has to rename folders to see data nothing damaged.
//
// - A registry the key does not read (damaged, or written under a key the credential store
//   no longer holds): the whole folder goes aside as "<root>.unreadable-<UTC time>" (its
//   datasets open only beside it). In its place comes back the newest folder set aside so
//   that the key reads whole and that lists a dataset; without one a new empty folder is
//   made.
// - A registry the key reads that lists no dataset, in a folder holding nothing else: such a
//   folder set aside earlier takes its place, and the empty one is kept as
//   "<root>.empty-<UTC time>". A folder that holds a dataset is never replaced.
// - A registered dataset whose file the key does not read: the file goes aside in "bundles"
//   as "<id>.sqlite.unreadable-<UTC time>" and loses its row (its package imports again).
//
// A registry or dataset is taken for unreadable only when opening and listing it (or, for
// the `damaged` files a failed command met damage in, anything) met damage that a look at
// every page (`find_damage`) shows. A failure for another cause (a locked or unavailable
// credential store, a full disk) changes nothing.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "groups/native_master_key.hpp"

namespace corvane::native {

// Does the above for the datasets folder `root` and answers one text for the page per
// thing moved. Without a registry file, or when `damaged` names no file in `root`, there is
// nothing to look at (no key is made). The caller keeps imports away meanwhile (the trend
// job lock).
std::vector<std::string> check_native_datasets_folder(
    const std::filesystem::path& root, groups::NativeMasterKeyStore& keys,
    std::span<const std::filesystem::path> damaged = {});

}  // namespace corvane::native
