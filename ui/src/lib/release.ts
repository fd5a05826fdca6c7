// The release of this user interface, shown in the title bar and named in the change
// records it sends to units.
export const UI_RELEASE = '1.3.0';
