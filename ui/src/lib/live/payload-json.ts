// Unit payloads are small JSON objects of a few shapes ({"value","sc"} above all), read
// four times a second in every window. The script engine keeps a function's optimised
// code only while objects of the shapes it was built for are alive. A parsed payload
// lives no longer than its batch, so every full garbage collection would drop those
// shapes, and the functions that read payloads would go back to the interpreter and be
// compiled again. Holding the last few parsed payloads keeps their shapes, and with them
// the compiled readers.

const KEPT = 8;
const kept: unknown[] = new Array<unknown>(KEPT);
let next = 0;

/** `JSON.parse` of a unit payload (throws as it does). */
export function parsePayloadJson(text: string): unknown {
  const value: unknown = JSON.parse(text);
  if (typeof value === 'object' && value !== null) {
    kept[next] = value;
    next = (next + 1) % KEPT;
  }
  return value;
}
