#pragma once
// Trend templates on disk: one JSON file per template ("<id>.json", indented by two spaces)
// in the folder "templates" of the application data folder, beside "defaults.json" (device
// key -> template id). Every file is written to a temporary name, synced and renamed over
// the old one, so a crash never leaves half a template. Also the template check with its
// limits, the clean-up of imported texts and the file names of exported templates.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "records/trend_template.hpp"

namespace corvane::trend {

// The per-user application data folder, or why it cannot be had.
using DataFolder = std::function<Result<std::filesystem::path>()>;

inline constexpr std::uint64_t k_template_file_limit = 5 * 1024 * 1024;

// The folder, created with its parents when missing. Errors: "Failed to get app data
// directory: ", "Failed to create templates directory: " with the cause.
Result<std::filesystem::path> templates_dir(const DataFolder& data_folder);
// "defaults.json" in that folder; "Failed to create defaults directory: " when the folder
// cannot be made.
Result<std::filesystem::path> template_defaults_path(const DataFolder& data_folder);

// The first limit a template breaks, with its text; nothing when it keeps them all.
Status validate_trend_template(const records::TrendTemplate& tmpl);

// The stored templates, newest `createdAt` first; files that are not readable templates
// (other extensions, folders, links, bad JSON) are passed over.
Result<std::vector<records::TrendTemplate>> list_trend_templates(const DataFolder& data_folder);

// Checks the template and its id (a plain file name), then writes "<id>.json".
// Errors: the check's texts, "Invalid template format", "Failed to serialize template: ",
// "Failed to write template file: ".
Status write_trend_template(const DataFolder& data_folder, const records::TrendTemplate& tmpl);

// Removes "<id>.json"; an id that is no plain file name, or that has no file, removes
// nothing. Error: "Failed to delete template file: ".
Status delete_trend_template(const DataFolder& data_folder, std::string_view id);

// The template's name, description, widget titles and data-point titles keep only letters,
// digits, white space and % & ( ) , - . / : [ ] _ and the degree sign.
records::TrendTemplate sanitize_imported_template(records::TrendTemplate tmpl);

// The stem of an exported template's file: letters, digits, spaces, "-" and "_" of the
// name, trimmed, spaces made underscores; may be empty.
std::string template_export_file_name(std::string_view name);

// The template as its file holds it: JSON indented by two spaces.
std::string template_file_text(const records::TrendTemplate& tmpl);

// Reads an imported template file, refused whole when it is not one: "Unable to read
// template file", "Template file is too large" (over 5 MiB), "Invalid template file
// format", the check's texts.
Result<records::TrendTemplate> read_template_file(const std::filesystem::path& path);

// The name an imported template gets when a stored one has it already: " (n)" appended,
// n from 2, the base cut so that the whole stays within 50 bytes.
std::string unique_template_name(const std::string& name,
                                 const std::vector<records::TrendTemplate>& stored);

// Device defaults. An absent file reads as empty. Errors: "Failed to read defaults
// file: ", "Failed to parse defaults file: ", "Failed to serialize defaults: ", "Failed to
// write defaults file: ".
Result<std::map<std::string, std::string>> read_template_defaults(const DataFolder& data_folder);
Status write_template_defaults(const DataFolder& data_folder,
                               const std::map<std::string, std::string>& defaults);

// Writes the templates into a new folder "Corvane Templates" (or "Corvane Templates (n)")
// inside `parent`, one file per template named by its stem, and answers that folder.
// Files that fail are skipped and reported on standard error; none written is an error.
// Errors: "Failed to create Templates folder: ", "Failed to export templates".
Result<std::filesystem::path> export_templates_to_folder(
    const std::filesystem::path& parent, const std::vector<records::TrendTemplate>& templates);

}  // namespace corvane::trend
