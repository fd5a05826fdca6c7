// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { readAnswer, showPathChooser, type ChooserQuestion } from '../src/lib/bridge/path-chooser';
import { socketTransport, type SocketLike } from '../src/lib/bridge/socket-transport';

class FakeSocket implements SocketLike {
  readyState = 1;
  sent: unknown[] = [];
  private handlers = new Map<string, ((e: { data: unknown }) => void)[]>();
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  addEventListener(type: string, listener: (e: { data: unknown }) => void) {
    this.handlers.set(type, [...(this.handlers.get(type) ?? []), listener]);
  }
  fire(message: unknown) {
    for (const h of this.handlers.get('message') ?? []) h({ data: JSON.stringify(message) });
  }
}

const SAVE: ChooserQuestion = {
  id: 4,
  kind: 'save',
  title: 'Export trend data as CSV',
  filters: [{ name: 'CSV', extensions: ['csv'] }],
  path: '/home/op/rooftop_trend_export.csv',
};

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the path chooser of a headless run', () => {
  it('hands the answer to the bridge until the bridge takes it', async () => {
    const socket = new FakeSocket();
    const asked: ChooserQuestion[] = [];
    let submit: ((answer: string | string[] | null) => Promise<string | null>) | undefined;
    socketTransport(
      'ws://x/ipc',
      () => socket,
      undefined,
      undefined,
      'main',
      (question, send) => {
        asked.push(question);
        submit = send;
      },
    );
    socket.fire({ chooser: SAVE });
    expect(asked).toEqual([SAVE]);

    const refused = submit!('rooftop.csv');
    expect(socket.sent).toEqual([{ chooser: 4, answer: 'rooftop.csv' }]);
    socket.fire({ chooser: 4, error: 'Enter a full path, from /: rooftop.csv' });
    await expect(refused).resolves.toBe('Enter a full path, from /: rooftop.csv');

    const taken = submit!('/home/op/rooftop.csv');
    socket.fire({ chooser: 4, done: true });
    await expect(taken).resolves.toBeNull();
  });

  it('shows the title, filters and proposed path, and stays open over a refusal', async () => {
    const answers: unknown[] = [];
    const refusals = ['No such folder: /nowhere', null];
    showPathChooser(document, SAVE, async (answer) => {
      answers.push(answer);
      return refusals.shift() ?? null;
    });
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute('aria-labelledby')).toBe('path-chooser-4');
    expect(dialog.textContent).toContain('Export trend data as CSV');
    expect(dialog.textContent).toContain('Files: CSV (*.csv)');
    const input = dialog.querySelector('input')!;
    expect(input.value).toBe('/home/op/rooftop_trend_export.csv');
    const save = [...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Save')!;

    input.value = ' /nowhere/a.csv ';
    save.click();
    await flush();
    expect(dialog.querySelector('[role="alert"]')!.textContent).toBe('No such folder: /nowhere');
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();

    input.value = '/home/op/a.csv';
    save.click();
    await flush();
    expect(answers).toEqual(['/nowhere/a.csv', '/home/op/a.csv']);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('reads several files one a line, and cancels with null', async () => {
    const open: ChooserQuestion = { id: 5, kind: 'open', multiple: true, path: '/data/' };
    expect(readAnswer(open, '/data/a.csv\n\n  /data/b.csv  \n')).toEqual(['/data/a.csv', '/data/b.csv']);
    const answers: unknown[] = [];
    showPathChooser(document, open, async (answer) => {
      answers.push(answer);
      return null;
    });
    expect(document.querySelector('h2')!.textContent).toBe('Open Files');
    [...document.querySelectorAll('button')].find((b) => b.textContent === 'Cancel')!.click();
    await flush();
    expect(answers).toEqual([null]);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });
});
