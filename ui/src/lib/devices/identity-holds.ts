// Units being signed in to over the network, or signed in to a moment ago, whose check
// against the unit last used over USB is still due. Until it has run, the USB twin rule
// leaves them alone (the fresh sign-in is what ends the USB session, not what loses its
// role), and the home page keeps such a unit selected while the sign-in replaces its
// connection.

const holds = new Map<string, number>();

/** Holds the unit until the returned release is called (each release counts once). */
export function holdIdentity(deviceId: string): () => void {
  holds.set(deviceId, (holds.get(deviceId) ?? 0) + 1);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const left = (holds.get(deviceId) ?? 1) - 1;
    if (left > 0) holds.set(deviceId, left);
    else holds.delete(deviceId);
  };
}

export const identityHeld = (deviceId: string) => holds.has(deviceId);
