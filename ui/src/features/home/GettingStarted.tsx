// Shown while the user has no group yet.
export function GettingStarted({ running, onStart }: { running: boolean; onStart: () => void }) {
  return (
    <section className="getting-started main-content" aria-label="Getting started">
      <h2 className="font-24-semibold">Set up your first device</h2>
      <p className="font-16-regular">To get started, please add your first Group and Device</p>
      <ol className="getting-started-steps">
        <li>
          <span className="getting-started-number font-16-bold">1</span>
          <div>
            <h3 className="font-16-semibold">Create a group</h3>
            <p className="font-14-regular">Organize your devices into groups</p>
          </div>
        </li>
        <li>
          <span className="getting-started-number font-16-bold">2</span>
          <div>
            <h3 className="font-16-semibold">Add a device</h3>
            <p className="font-14-regular">Enter the device IP address and sign-in credentials</p>
          </div>
        </li>
      </ol>
      <button
        type="button"
        className="getting-started-button font-16-semibold"
        disabled={running}
        onClick={onStart}
      >
        Get Started
      </button>
    </section>
  );
}
