// The reply of one command call as both transports carry it.
export interface WireReply {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

export function settle(reply: WireReply): Promise<unknown> {
  return reply.ok ? Promise.resolve(reply.value ?? null) : Promise.reject(reply.error ?? null);
}
