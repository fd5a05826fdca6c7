import { BOARD_OPTION_GENERATORS } from './board-option-generators';
import { CIRCUIT_OPTION_GENERATORS } from './circuit-option-generators';
import type { OptionGenerator } from './option-generator';

// The option generators of radio pages by the names the page data uses. "useVfdPort"
// gives no options: it only sets the page title from a port's selection.

export const OPTION_GENERATORS: Readonly<Record<string, OptionGenerator>> = {
  ...BOARD_OPTION_GENERATORS,
  ...CIRCUIT_OPTION_GENERATORS,
  useVfdPort: { topics: () => [], options: () => ({}) },
};
