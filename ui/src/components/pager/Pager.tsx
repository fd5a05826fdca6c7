import './pager.css';

// "<first>–<last> of <total>" with "< Prev" and "Next >", as the log lists page.

export function Pager({
  first,
  last,
  total,
  busy = false,
  onPrev,
  onNext,
}: {
  first: number;
  last: number;
  total: number;
  busy?: boolean;
  onPrev: () => void;
  onNext: () => void;
}) {
  return (
    <div className="log-pager font-12-medium">
      <span>{`${first}–${last} of ${total}`}</span>
      <button type="button" disabled={busy || first <= 1} onClick={onPrev}>
        {'< Prev'}
      </button>
      <button type="button" disabled={busy || last >= total} onClick={onNext}>
        {'Next >'}
      </button>
    </div>
  );
}
