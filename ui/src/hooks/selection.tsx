import { createContext, useContext, useMemo, useState, type ReactNode } from 'react';

// Which group and unit the user is looking at. Held at the root, set by the home page,
// read by every page.

export interface Selection {
  groupId: string;
  deviceId: string;
  ipAddress: string;
}

export const EMPTY_SELECTION: Selection = Object.freeze({ groupId: '', deviceId: '', ipAddress: '' });

export interface SelectionValue {
  selection: Selection;
  setSelection: (selection: Selection) => void;
}

const noSelection: SelectionValue = { selection: EMPTY_SELECTION, setSelection: () => {} };
const SelectionContext = createContext<SelectionValue>(noSelection);

export function SelectionProvider({ children }: { children: ReactNode }) {
  const [selection, setSelectionState] = useState<Selection>(EMPTY_SELECTION);
  const value = useMemo<SelectionValue>(
    () => ({
      selection,
      setSelection: (next) =>
        setSelectionState((current) =>
          current.groupId === next.groupId &&
          current.deviceId === next.deviceId &&
          current.ipAddress === next.ipAddress
            ? current
            : next,
        ),
    }),
    [selection],
  );
  return <SelectionContext.Provider value={value}>{children}</SelectionContext.Provider>;
}

/** Outside its provider: the empty selection and a setter that does nothing. */
export function useSelection(): SelectionValue {
  return useContext(SelectionContext);
}
