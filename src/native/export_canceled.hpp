#pragma once
// The text every native export ends with when it was canceled, by the user or because the
// console stopped under it.

namespace corvane::native {

inline constexpr char k_export_canceled[] = "Export canceled";

}  // namespace corvane::native
