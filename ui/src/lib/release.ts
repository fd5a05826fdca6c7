// The release of this user interface, shown in the title bar and named in the change
// records it sends to units: the product's one version (see app-info.ts).
import { APP_INFO } from './app-info';

export const UI_RELEASE = APP_INFO.version;
