import { Component, type ReactNode } from 'react';
import { PressButton } from './PressButton';

// A page that cannot be drawn shows why, in place of the page, with a way out.

export function ConfigErrorView({ message, onMainMenu }: { message: string; onMainMenu: () => void }) {
  return (
    <section className="config-error" role="alert">
      <h3 className="font-20-semibold">Configuration Error</h3>
      <p className="font-14-regular">{message}</p>
      <PressButton className="footer-button blue" navigation onPress={onMainMenu}>
        Return to Main Menu
      </PressButton>
    </section>
  );
}

interface Props {
  onMainMenu: () => void;
  children: ReactNode;
}

export class PageErrorBoundary extends Component<Props, { message: string | null }> {
  state = { message: null as string | null };

  static getDerivedStateFromError(error: unknown) {
    return { message: error instanceof Error ? error.message : String(error) };
  }

  componentDidCatch(error: unknown) {
    console.error('Template generator error:', error instanceof Error ? error.message : error);
  }

  render() {
    if (this.state.message === null) return this.props.children;
    return <ConfigErrorView message={this.state.message} onMainMenu={this.props.onMainMenu} />;
  }
}
