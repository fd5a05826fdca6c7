/**
 * A page name as people read it: a blank before every capital and digit, the first letter
 * of every word in upper case ("circuitSuctionLine" reads "Circuit Suction Line").
 */
export function crumbText(key: string): string {
  const page = key.includes(':') ? key.slice(key.indexOf(':') + 1) : key;
  return page
    .replace(/([A-Z0-9])/g, ' $1')
    .replace(/^ /, '')
    .split(' ')
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');
}
