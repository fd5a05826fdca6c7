/*
 * Keeps trend templates as one JSON file each in a "templates" folder below the app data folder,
 * beside a "defaults.json" that maps strings to strings. Writing validates the template, checks
 * that its id can serve as a file name and replaces the file atomically; listing reads the folder
 * back and skips what does not parse. Imports pass through `read_template_file`, with
 * `sanitize_imported_template` and `unique_template_name` as separate steps for the caller.
 * Exports write a set of templates into a new folder under names derived from the template names.
 * No state is held between calls: the data folder is asked for each time.
 */
#include "trend/trend_templates.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "platform/utf8.hpp"
#include "platform/whole_file.hpp"
#include "records/record.hpp"
#include "records/text_case.hpp"
#include "records/text_trim.hpp"

namespace corvane::trend {

namespace fs = std::filesystem;
using records::TrendTemplate;

namespace {

// The limits are inclusive. `k_text_limit` is compared with string sizes and so counts bytes: 101
// two-byte letters make 202 and are too long.
constexpr std::size_t k_text_limit = 200;
constexpr std::size_t k_widget_limit = 50;
constexpr std::size_t k_topic_title_limit = 10;
constexpr std::size_t k_unique_name_limit = 50;
constexpr char k_invalid[] = "Invalid template format";

Result<fs::path> data_folder_of(const DataFolder& data_folder) {
  auto folder = data_folder();
  if (!folder) return Err("Failed to get app data directory: " + folder.error());
  return *folder;
}

// Creates the folder on first use, so even a pure read may create it. The prefix lets each caller
// name its own purpose in the error text.
Result<fs::path> ensure_templates_folder(const DataFolder& data_folder, std::string_view prefix) {
  auto base = data_folder_of(data_folder);
  if (!base) return Err(base.error());
  fs::path folder = *base / "templates";
  std::error_code error;
  // `symlink_status` reports a missing entry through `error`, and creation is tried only then. It
  // does not follow links, so a link by this name counts as present.
  if ((void)fs::symlink_status(folder, error); error) {
    fs::create_directories(folder, error);
    if (error) return Err(std::string(prefix) + platform::os_error_text(error));
  }
  return folder;
}

// A file name of one component that cannot reach outside the templates folder.
bool plain_file_name(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of("/\\:") == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// Letters, digits and white space of any script stay, as do the listed punctuation marks and the
// degree sign (U+00B0). Other code points are dropped, not replaced.
bool kept_in_imported_text(char32_t c) {
  if (records::is_unicode_alphanumeric(c) || records::is_unicode_white_space(c)) return true;
  return std::u32string_view(U"%&(),-./:[]_\u00b0").find(c) != std::u32string_view::npos;
}

std::string sanitized(std::string_view text) {
  return records::keep_code_points(text, kept_in_imported_text);
}

// Steps over whole code points so that the cut never lands inside a multi-byte character. A
// shorter text is returned in full.
std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < count && offset < text.size(); ++i)
    (void)records::next_code_point(text, offset);
  return std::string(text.substr(0, offset));
}

}  // namespace

Result<fs::path> templates_dir(const DataFolder& data_folder) {
  return ensure_templates_folder(data_folder, "Failed to create templates directory: ");
}

Result<fs::path> template_defaults_path(const DataFolder& data_folder) {
  auto folder = ensure_templates_folder(data_folder, "Failed to create defaults directory: ");
  if (!folder) return Err(folder.error());
  return *folder / "defaults.json";
}

// Checks run in a fixed order and the first failure decides the message. Both the import and each
// write go through here, so a tighter limit also blocks saving templates that are already stored.
Status validate_trend_template(const TrendTemplate& tmpl) {
  if (tmpl.name.size() > k_text_limit)
    return Err(std::string("Invalid template format: 1 or more template names are too long"));
  if (records::is_blank(tmpl.name)) return Err(std::string(k_invalid));
  if (tmpl.description && tmpl.description->size() > k_text_limit)
    return Err(std::string(
        "Invalid template format: 1 or more templates exceed the maximum description length"));
  if (tmpl.widgets.size() > k_widget_limit)
    return Err(std::string("Template is too large to import: too many widgets"));
  // Equal lengths together with the lookup below make the order a permutation of the widgets,
  // provided the ids are distinct. Widgets a and b with the order a, c pass the length test and
  // fail at b.
  if (tmpl.widget_order.size() != tmpl.widgets.size()) return Err(std::string(k_invalid));
  for (const auto& widget : tmpl.widgets) {
    if (std::find(tmpl.widget_order.begin(), tmpl.widget_order.end(), widget.id) ==
        tmpl.widget_order.end())
      return Err(std::string(k_invalid));
    if (widget.title.size() > k_text_limit) return Err(std::string(k_invalid));
    if (!widget.topic_titles) continue;
    if (widget.topic_titles->size() > k_topic_title_limit)
      return Err(std::string("Template is too large to import: too many data points in a widget"));
    for (const auto& title : *widget.topic_titles)
      if (title.size() > k_text_limit) return Err(std::string(k_invalid));
  }
  return {};
}

std::string template_file_text(const TrendTemplate& tmpl) { return records::to_indented(tmpl); }

Result<std::vector<TrendTemplate>> list_trend_templates(const DataFolder& data_folder) {
  auto folder = templates_dir(data_folder);
  if (!folder) return Err(folder.error());
  std::vector<TrendTemplate> found;
  std::error_code error;
  fs::directory_iterator entries(*folder, error);
  // A folder that cannot be opened gives an empty list, whereas failing to find or create it above
  // is an error.
  if (error) return found;
  for (const auto& entry : entries) {
    std::error_code entry_error;
    // Looks at the entry itself, so a link to a template file is skipped too. An entry that fails
    // a check is passed over and does not hide the others.
    const auto status = entry.symlink_status(entry_error);
    if (entry_error || !fs::is_regular_file(status)) continue;
    if (entry.path().extension() != ".json") continue;
    auto text = platform::read_whole_file(entry.path());
    if (!text || platform::utf8_error(*text)) continue;
    // "defaults.json" lies in the same folder and reaches this point too; it stays out of the list
    // as long as it does not parse as a template.
    auto tmpl = records::from_text<TrendTemplate>(*text);
    if (!tmpl) continue;
    found.push_back(std::move(*tmpl));
  }
  // Higher `created_at` values come first. Equal ones keep the order in which the directory listed
  // them, which is not specified.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return found;
}

Status write_trend_template(const DataFolder& data_folder, const TrendTemplate& tmpl) {
  // Both checks precede any access to the disk. The id becomes the file name, so one holding a
  // separator, such as "a/b", is refused; a template with an id already in use replaces that file.
  if (auto valid = validate_trend_template(tmpl); !valid) return valid;
  if (!plain_file_name(tmpl.id)) return Err(std::string(k_invalid));
  auto folder = templates_dir(data_folder);
  if (!folder) return Err(folder.error());
  auto written =
      platform::write_file_atomically(*folder / (tmpl.id + ".json"), template_file_text(tmpl));
  if (!written) return Err("Failed to write template file: " + written.error());
  return {};
}

Status delete_trend_template(const DataFolder& data_folder, std::string_view id) {
  // Such an id can never have been written as a file, so there is nothing to delete and the call
  // succeeds.
  if (!plain_file_name(id)) return {};
  auto folder = templates_dir(data_folder);
  if (!folder) return Err(folder.error());
  std::error_code error;
  // Removing a file that is already gone is no error, so deleting twice succeeds.
  fs::remove(*folder / (std::string(id) + ".json"), error);
  if (error && error != std::errc::no_such_file_or_directory)
    return Err("Failed to delete template file: " + platform::os_error_text(error));
  return {};
}

// Ids and the widget order stay untouched, so they still match each other. A name made up only of
// dropped characters becomes empty, which `write_trend_template` then refuses.
TrendTemplate sanitize_imported_template(TrendTemplate tmpl) {
  tmpl.name = sanitized(tmpl.name);
  if (tmpl.description) tmpl.description = sanitized(*tmpl.description);
  for (auto& widget : tmpl.widgets) {
    widget.title = sanitized(widget.title);
    if (!widget.topic_titles) continue;
    for (auto& title : *widget.topic_titles) title = sanitized(title);
  }
  return tmpl;
}

std::string template_export_file_name(std::string_view name) {
  const std::string kept = records::keep_code_points(name, [](char32_t c) {
    return records::is_unicode_alphanumeric(c) || c == U' ' || c == U'-' || c == U'_';
  });
  std::string stem(records::trim_white_space(kept));
  std::replace(stem.begin(), stem.end(), ' ', '_');
  return stem;
}

Result<TrendTemplate> read_template_file(const fs::path& path) {
  constexpr char k_unreadable[] = "Unable to read template file";
  constexpr char k_too_large[] = "Template file is too large";
  // O_NONBLOCK: a FIFO named by mistake must not hang the command.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Err(std::string(k_unreadable));
  struct stat info {};
  // `fstat` asks about the descriptor already open, so the file checked is the one that is read
  // even if the path changes meanwhile.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return Err(std::string(k_unreadable));
  if (static_cast<std::uint64_t>(info.st_size) > k_template_file_limit)
    return Err(std::string(k_too_large));
  // One byte more than the limit tells a file that grew since fstat.
  std::string bytes(k_template_file_limit + 1, '\0');
  std::size_t filled = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until the end of the file or
  // a full buffer. A read interrupted by a signal is simply repeated.
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Err(std::string(k_unreadable));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // The buffer is full only if the file holds more than the limit, so a file of exactly the limit
  // passes.
  if (filled > k_template_file_limit) return Err(std::string(k_too_large));
  bytes.resize(filled);
  auto tmpl = records::from_text<TrendTemplate>(bytes);
  if (!tmpl) return Err(std::string("Invalid template file format"));
  if (auto valid = validate_trend_template(*tmpl); !valid) return Err(valid.error());
  return std::move(*tmpl);
}

// A free name is returned unchanged, whatever its length. With "Pump" and "Pump (2)" stored,
// "Pump" becomes "Pump (3)". Names are compared exactly, so "pump" would be free.
std::string unique_template_name(const std::string& name,
                                 const std::vector<TrendTemplate>& stored) {
  const auto taken = [&](const std::string& candidate) {
    return std::any_of(stored.begin(), stored.end(),
                       [&](const TrendTemplate& t) { return t.name == candidate; });
  };
  std::string candidate = name;
  for (std::size_t n = 2; taken(candidate); ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    // The suffix takes its room from the base: " (2)" has 4 characters, which leaves 46 of the 50,
    // so a 60-letter ASCII name is cut to 46. Each try starts again from the original name, so
    // suffixes do not pile up.
    const std::size_t limit =
        suffix.size() > k_unique_name_limit ? 0 : k_unique_name_limit - suffix.size();
    const std::string base = name.size() > limit ? first_code_points(name, limit) : name;
    candidate = base + suffix;
  }
  return candidate;
}

Result<std::map<std::string, std::string>> read_template_defaults(const DataFolder& data_folder) {
  auto path = template_defaults_path(data_folder);
  if (!path) return Err(path.error());
  std::error_code error;
  // No file means that no defaults have been stored yet, which gives an empty map. A file that
  // exists but cannot be read or parsed is an error, unlike a broken template in the list.
  if ((void)fs::symlink_status(*path, error); error) return std::map<std::string, std::string>{};
  auto text = platform::read_whole_file(*path);
  if (!text) return Err("Failed to read defaults file: " + text.error());
  auto defaults = records::from_text<std::map<std::string, std::string>>(*text);
  if (!defaults) return Err("Failed to parse defaults file: " + defaults.error().text());
  return std::move(*defaults);
}

// Replaces the whole file, so the map must hold all entries that are to remain, not just the
// changed ones.
Status write_template_defaults(const DataFolder& data_folder,
                               const std::map<std::string, std::string>& defaults) {
  auto path = template_defaults_path(data_folder);
  if (!path) return Err(path.error());
  auto written = platform::write_file_atomically(*path, records::to_indented(defaults));
  if (!written) return Err("Failed to write defaults file: " + written.error());
  return {};
}

Result<fs::path> export_templates_to_folder(const fs::path& parent,
                                            const std::vector<TrendTemplate>& templates) {
  const std::string base = "Corvane Templates";
  fs::path target = parent / base;
  std::error_code error;
  // Tries the plain name, then " (2)", " (3)" and so on until one is free, so an earlier export is
  // not written into. A dangling link also counts as taken, since links are not followed.
  for (int n = 2; fs::exists(fs::symlink_status(target, error)); ++n)
    target = parent / (base + " (" + std::to_string(n) + ")");
  fs::create_directories(target, error);
  if (error) return Err("Failed to create Templates folder: " + platform::os_error_text(error));

  // Counts the numbers used so far for each exact stem, while `used` holds the finished file names
  // in lower case.
  std::map<std::string, int> stems;
  std::set<std::string> used;  // lower-cased, for file systems that ignore case
  std::vector<std::string> failures;
  std::size_t exported = 0;
  for (const auto& tmpl : templates) {
    std::string stem = template_export_file_name(tmpl.name);
    if (stem.empty()) stem = "template";
    // A reference, so the increments below stay in the map and the next template with this stem
    // continues from there.
    int& seen = stems[stem];
    std::string file_name;
    // A stem that repeats gets "_(n)"; one that lands on a name already written moves on.
    do {
      // Templates "Pump", "Pump" and "pump" give "Pump.json", "Pump_(2).json" and "pump_(3).json":
      // the third has a counter of its own, but its first two names clash with the others when
      // case is ignored.
      ++seen;
      file_name = seen == 1 ? stem + ".json" : stem + "_(" + std::to_string(seen) + ").json";
    } while (used.contains(records::unicode_lower(file_name)));
    used.insert(records::unicode_lower(file_name));
    auto written = platform::write_file_atomically(target / file_name, template_file_text(tmpl));
    // A failed write does not stop the export, and its name stays reserved.
    if (written) {
      ++exported;
    } else {
      failures.push_back(file_name + ": " + written.error());
    }
  }
  // An empty list of templates ends here as well, not only one whose writes all failed.
  if (exported == 0) return Err(std::string("Failed to export templates"));
  // A partial export still counts as success and returns the folder; the failed files are named
  // only on stderr.
  if (exported < templates.size()) {
    std::string joined;
    for (const auto& failure : failures) joined += (joined.empty() ? "" : " | ") + failure;
    std::fprintf(stderr, "[Templates] Partial export: exported %zu of %zu. Failures: %s\n",
                 exported, templates.size(), joined.c_str());
  }
  return target;
}

}  // namespace corvane::trend
