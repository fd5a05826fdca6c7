// @vitest-environment jsdom
import { useState } from 'react';
import './support/jsdom-shims';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { FakeShell } from './support/native-shell';
import { button, click, dialog, field, paste, press, texts, type } from './support/dom';
import { act, h, render } from './support/render';
import { loadLazyModules } from './support/lazy-modules';

// The sign-in dialogs in a page: the passcode boxes, the two-factor prompt, and the
// flows that end in a required password change or a recovery-code reset.

const DEVICE = { id: 'd1', name: 'Roof', ip_address: '10.0.0.2', username: 'operator', password: 'old' };
const shell = new FakeShell();
beforeAll(() => shell.install());

const { PasscodeInput } = await import('../src/components/fields/PasscodeInput');
const { CountedField } = await import('../src/components/fields/CountedField');
const { TwoFactorModal } = await import('../src/features/sign-in/TwoFactorModal');
const { useFormError } = await import('../src/features/sign-in/form-error');
const { PinView } = await import('../src/features/users/EditUserPinView');
const { Disable2faView } = await import('../src/features/users/EditUserDisable2faView');
const { MainApp } = await import('../src/app/AppRoot');
await loadLazyModules();
const { emitPageEvent } = await import('../src/lib/bridge');

const settle = async (rounds = 20) => {
  for (let n = 0; n < rounds; n++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};

const views: { unmount: () => void }[] = [];
const mount = (tree: Parameters<typeof render>[0]) => {
  const view = render(tree);
  views.push(view);
  return view;
};

afterEach(() => {
  views.splice(0).forEach((v) => v.unmount());
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

function Code({ onEnter }: { onEnter?: () => void }) {
  const [value, setValue] = useState('');
  return h('div', null, h(PasscodeInput, { value, onChange: setValue, onEnter }), h('output', null, value));
}
const boxes = () => [...document.querySelectorAll<HTMLInputElement>('.passcode-box')];
const code = () => document.querySelector('output')?.textContent;

describe('passcode input', () => {
  it('fills every box from a paste into the first and focuses the last', () => {
    mount(h(Code));
    paste(boxes()[0], '12 34-56');
    expect(boxes().map((b) => b.value)).toEqual(['1', '2', '3', '4', '5', '6']);
    expect(document.activeElement).toBe(boxes()[5]);
    paste(boxes()[0], '98');
    expect(code()).toBe('98');
    expect(document.activeElement).toBe(boxes()[2]);
  });

  it('takes digits, refuses other printable keys unless a modifier is held, and moves with the keys', () => {
    mount(h(Code));
    const [first, second] = boxes();
    expect(press(first, 'a')).toBe(false);
    expect(press(first, 'v', { ctrlKey: true })).toBe(true);
    press(first, '5');
    expect([first.value, document.activeElement]).toEqual(['5', second]);
    // Input that arrives without a key (an input method): the last digit wins.
    type(first, '47');
    expect([first.value, document.activeElement]).toEqual(['7', second]);
    type(second, '3');
    press(boxes()[2], 'Backspace');
    expect([code(), document.activeElement]).toEqual(['7', second]);
    press(second, 'ArrowLeft');
    expect(document.activeElement).toBe(first);
    press(first, 'Backspace');
    expect(code()).toBe('');
  });
});

describe('counted field', () => {
  function Counted({ initial }: { initial: string }) {
    const [value, setValue] = useState(initial);
    return h(CountedField, { label: 'Username', value, limit: 36, onValue: setValue });
  }
  it.each([
    [35, 35, false],
    [36, 36, true],
    [37, 36, true],
  ])('given %i characters keeps %i and says the limit is reached: %s', (typed, kept, reached) => {
    mount(h(Counted, { initial: '' }));
    type(field('Username'), 'u'.repeat(typed));
    expect([
      field('Username').value.length,
      texts('.dialog-counter')[0],
      texts('.dialog-limit').includes('Max Character Limit Reached'),
    ]).toEqual([kept, `${kept}/36`, reached]);
  });
});

describe('account fields', () => {
  // The show/hide buttons of the PIN and 2FA views name what they show, not each field.
  function Views() {
    const shared = {
      ip: '10.0.0.2',
      user: { username: 'nia' } as never,
      self: true,
      saving: false,
      attempt: async () => null,
      error: useFormError(),
      toast: { success: () => {}, error: () => {} },
      back: () => {},
    };
    const none = () => {};
    return h(
      'div',
      null,
      h(PinView, { ...shared, startupMode: false, resign: none, onClose: none, onSaved: none }),
      h(Disable2faView, { ...shared, onUserChanged: none }),
    );
  }
  it('offers "Show PIN" on both PIN fields and "Show password" on the password, each turning to "Hide"', () => {
    mount(h(Views));
    const reveals = () =>
      [...document.querySelectorAll('.dialog-reveal')].map((b) => b.getAttribute('aria-label'));
    expect(reveals()).toEqual(['Show PIN', 'Show PIN', 'Show password']);
    for (const b of document.querySelectorAll('.dialog-reveal')) click(b);
    expect(reveals()).toEqual(['Hide PIN', 'Hide PIN', 'Hide password']);
  });
});

describe('two-factor prompt', () => {
  it('verifies six digits, shows a refusal, and starts afresh on a new challenge', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const submitted: string[] = [];
    const onCancel = vi.fn();
    const props = (token: string) => ({
      challenge: { ip: '10.0.0.2', challengeToken: token, username: 'operator' },
      onSubmit: (c: string) => submitted.push(c),
      onCancel,
    });
    const view = mount(h(TwoFactorModal, props('t1')));
    expect(dialog('Two-Factor Verification')?.textContent).toContain('Enter the 6-digit code for operator');
    paste(boxes()[0], '12345');
    expect(button('Verify').disabled).toBe(true);
    paste(boxes()[0], '123456');
    click(button('Verify'));
    expect(submitted).toEqual(['123456']);
    expect(texts('.dialog-busy')).toEqual(['Verifying...']);
    click(document.querySelector('[data-testid="dialog-backdrop"]')!);
    expect(onCancel).not.toHaveBeenCalled();

    act(() => emitPageEvent('2fa-verify-error', { error: 'Invalid 2FA code' }));
    expect(texts('[role="alert"]')).toEqual(['Invalid 2FA code']);
    act(() => view.root.render(h(TwoFactorModal, props('t2'))));
    expect([texts('[role="alert"]'), boxes()[0].value]).toEqual([[], '']);
    click(button('Cancel'));
    expect(onCancel).toHaveBeenCalledOnce();
  });
});

// Each flow mounts the whole page; a busy machine gets more than the default time.
describe('sign-in flows of the side bar', { timeout: 30_000 }, () => {
  const GROUPS = { groups: [{ id: 'g1', name: 'Plant', devices: [DEVICE] }] };
  const base = {
    get_groups: () => JSON.stringify(GROUPS),
    get_device_connection_states: () => '[]',
    connect_all_devices: () => null,
    set_network_tolerance_profile: () => null,
    subscribe_system_topics: () => null,
    close_all_widget_popouts_force: () => null,
    disconnect_device: () => null,
    corvane_auth_prepare_reauthentication: () => null,
    corvane_auth_available: () => true,
    corvane_auth_sign_out: () => null,
    corvane_auth_get_user: () => ({ user: { username: 'operator', firstName: 'Op', lastName: 'Erator' } }),
    get_local_ip: () => '127.0.0.1',
    publish_device_topic: () => null,
    subscribe_device_topics: () => null,
    unsubscribe_device_topics: () => null,
  };

  async function openReSignIn() {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    mount(h(MainApp));
    await settle();
    act(() => emitPageEvent('trigger-device-resign', { deviceId: 'd1', ipAddress: '10.0.0.2' }));
    await settle();
    const shown = dialog('Re-sign in');
    if (!shown) throw new Error('Re-sign in did not open');
    return shown;
  }

  it('runs a required password change that cannot be dismissed, then asks for the new sign-in', async () => {
    shell.calls = [];
    shell.commands = {
      ...base,
      corvane_auth_sign_in: () => ({
        status: 'ok',
        username: 'operator',
        roles: ['technician'],
        mustChangePassword: true,
      }),
      corvane_auth_change_password: () => null,
    };
    const resign = await openReSignIn();
    expect([field('Username', resign).value, field('Password', resign).value]).toEqual(['operator', '']);
    expect(shell.called('disconnect_device')).toEqual([
      { cmd: 'disconnect_device', args: { deviceId: 'd1' } },
    ]);
    type(field('Password', resign), 'old');
    click(button('Update', resign));
    await settle();

    const change = dialog('Password Change Required');
    expect(change?.textContent).toContain('Please set a new password for operator on 10.0.0.2.');
    expect(dialog('Re-sign in')).toBeNull();
    click(document.querySelector('[data-testid="dialog-backdrop"]')!);
    press(document.body, 'Escape');
    expect(dialog('Password Change Required')).not.toBeNull();

    type(field('New Password', change!), 'new pass');
    type(field('Confirm New Password', change!), 'new pass');
    click(button('Update Password', change!));
    expect(texts('[role="alert"]')).toContain('Password must be 4-64 characters with no spaces');
    expect(shell.called('corvane_auth_change_password')).toEqual([]);

    type(field('New Password', change!), 'newpass');
    type(field('Confirm New Password', change!), 'newpass');
    click(button('Update Password', change!));
    await settle();
    expect(shell.called('corvane_auth_change_password').map((c) => c.args)).toEqual([
      { ip: '10.0.0.2', currentPassword: 'old', newPassword: 'newpass' },
    ]);
    const record = shell.called('publish_device_topic').map((c) => JSON.parse(String(c.args.payload)));
    expect(record.map((r) => r.changes[0].ptName)).toEqual(['Password Reset (required): Op Erator']);
    expect(shell.called('corvane_auth_sign_out')).toHaveLength(1);

    const again = dialog('Re-sign in');
    expect(again?.textContent).toContain(
      'Password reset successful. Please re-sign in with your new password.',
    );
    expect([field('Username', again!).value, field('Password', again!).value]).toEqual(['operator', '']);
  });

  it('stops a recovery reset without a username before anything is sent', async () => {
    shell.calls = [];
    shell.commands = { ...base, re_sign_in_with_otrc: () => ({ username: '  ' }) };
    const resign = await openReSignIn();
    click(button('Forgot Password?', resign));
    const recovery = dialog('Recovery Code Sign-In');
    expect(field('IP Address', recovery!).value).toBe('10.0.0.2');
    click(button('Continue', recovery!));
    expect(texts('[role="alert"]')).toEqual(['Recovery code is required']);
    type(field('Recovery Code', recovery!), 'ABCD-EFGH-IJKL-MNOP');
    click(button('Continue', recovery!));
    await settle();
    expect(shell.called('re_sign_in_with_otrc')[0].args).toMatchObject({
      groupId: 'g1',
      deviceId: 'd1',
      ipAddress: '10.0.0.2',
      code: 'ABCD-EFGH-IJKL-MNOP',
    });
    const reset = dialog('Set New Password');
    expect(reset?.textContent).toContain('Recovery sign-in succeeded for this user on 10.0.0.2.');
    expect(dialog('Re-sign in')).toBeNull();
    expect(reset?.querySelector('.overlay-dialog-back')).toBeNull();
    type(field('New Password', reset!), 'newpass');
    type(field('Confirm New Password', reset!), 'newpass');
    click(button('Update Password', reset!));
    await settle();
    expect(texts('[role="alert"]')).toEqual(['Username is required for password reset']);
    expect(shell.called('corvane_auth_change_password')).toEqual([]);
  });

  it('shows the startup-mode line instead of the recovery dialog on a unit in startup mode', async () => {
    shell.commands = { ...base };
    const resign = await openReSignIn();
    // The capabilities announcement arrives with the live values.
    shell.emit('device_data_batch', {
      critical: [],
      batches: [
        {
          deviceId: 'd1',
          updates: [
            {
              topic: 'user/manage/capabilities',
              payload: '{"provider":"corvane-auth","isSoloStartupAdmin":true}',
              revision: 1,
              source: 'mqtt',
              live: true,
            },
          ],
        },
      ],
    });
    await settle();
    click(button('Forgot Password?', resign));
    expect(dialog('Recovery Code Sign-In')).toBeNull();
    expect(resign.textContent).toContain(
      'Password Resetting in Startup Mode is required to be done at the Unit Manager.',
    );
  });
});
