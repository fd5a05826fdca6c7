// The product's name, identifier and version. They are defined once, in the build's
// root CMakeLists.txt; the bundler puts them here (see vite.config.ts).
declare const __CORVANE_APP_INFO__: { name: string; identifier: string; version: string };

export const APP_INFO = __CORVANE_APP_INFO__;
