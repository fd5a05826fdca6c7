// The QR-code generator is packed as its own module and loaded only when a page needs
// it (the two-factor set-up renders the authenticator address as a PNG).
export interface QrOptions {
  width: number;
  margin: number;
  color: { dark: string; light: string };
}

export const AUTHENTICATOR_QR: QrOptions = {
  width: 256,
  margin: 2,
  color: { dark: '#000000', light: '#FFFFFF' },
};

export async function qrPngDataUrl(text: string, options: QrOptions = AUTHENTICATOR_QR): Promise<string> {
  const { default: qrcode } = await import('qrcode');
  return qrcode.toDataURL(text, { ...options, type: 'image/png' });
}
