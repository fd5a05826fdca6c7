import { createContext, useContext, useMemo, useState, type ReactNode } from 'react';

// What the configuration pages have chosen along the way: the circuit, the compressor,
// the board and the VFD port that later pages of the same branch refer to.

export interface ConfigSelection {
  selectedCircuit: string;
  setSelectedCircuit: (letter: string) => void;
  selectedCompressor: number;
  setSelectedCompressor: (n: number) => void;
  selectedBoardNum: number;
  setSelectedBoardNum: (n: number) => void;
  selectedVfdNum: number;
  setSelectedVfdNum: (n: number) => void;
}

const SelectionContext = createContext<ConfigSelection | null>(null);

export function ConfigSelectionProvider({ children }: { children: ReactNode }) {
  const [selectedCircuit, setSelectedCircuit] = useState('A');
  const [selectedCompressor, setSelectedCompressor] = useState(1);
  const [selectedBoardNum, setSelectedBoardNum] = useState(1);
  const [selectedVfdNum, setSelectedVfdNum] = useState(1);
  const value = useMemo(
    () => ({
      selectedCircuit,
      setSelectedCircuit,
      selectedCompressor,
      setSelectedCompressor,
      selectedBoardNum,
      setSelectedBoardNum,
      selectedVfdNum,
      setSelectedVfdNum,
    }),
    [selectedCircuit, selectedCompressor, selectedBoardNum, selectedVfdNum],
  );
  return <SelectionContext.Provider value={value}>{children}</SelectionContext.Provider>;
}

export function useConfigSelection(): ConfigSelection {
  const value = useContext(SelectionContext);
  if (!value) throw new Error('useConfigSelection must be used within ConfigSelectionProvider');
  return value;
}
