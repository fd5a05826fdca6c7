import { useMemo, useState } from 'react';
import { MONITORING_POINTS, type MonitoringPoint } from '../../lib/catalogue';
import { rankPoints } from '../../lib/monitoring/topic-ranking';
import { orderCategories } from '../../lib/monitoring/widget-kinds';

// Search, category filter and one checkbox per point title.

export function TopicPicker({
  group,
  options,
  selected,
  onChange,
  maxSelected,
  idPrefix = 'topics',
}: {
  group: string;
  options?: readonly MonitoringPoint[];
  selected: readonly string[];
  onChange: (titles: string[]) => void;
  maxSelected?: number;
  idPrefix?: string;
}) {
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState('All');
  const candidates = useMemo(
    () => options ?? MONITORING_POINTS.filter((p) => (p.groups as string[]).includes(group)),
    [options, group],
  );
  const results = useMemo(() => rankPoints(query, candidates), [query, candidates]);
  const categories = ['All', ...orderCategories(results.map((p) => p.category))];
  const shown = results.filter((p) => category === 'All' || (p.category || 'General') === category);
  const titles = [...new Set(shown.map((p) => p.title))];
  const full = maxSelected !== undefined && selected.length >= maxSelected;
  const toggle = (title: string) =>
    onChange(selected.includes(title) ? selected.filter((t) => t !== title) : [...selected, title]);

  return (
    <div className="topic-picker">
      <input
        id={`${idPrefix}-search`}
        className="topic-picker-search"
        type="search"
        placeholder="Search"
        aria-label="Search data points"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      <div className="topic-picker-categories" role="group" aria-label="Categories">
        {categories.map((c) => (
          <button
            key={c}
            type="button"
            className={`topic-picker-category${c === category ? ' selected' : ''}`}
            aria-pressed={c === category}
            onClick={() => setCategory(c)}
          >
            {c}
          </button>
        ))}
      </div>
      {full && <p className="topic-picker-limit">{`Maximum ${maxSelected} topics can be selected.`}</p>}
      <div className="topic-picker-list">
        {titles.length === 0 ? (
          <p className="topic-picker-empty">No topics found</p>
        ) : (
          titles.map((title) => {
            const checked = selected.includes(title);
            const id = `${idPrefix}-topic-${title}`;
            return (
              <label key={title} htmlFor={id} className="topic-picker-item">
                <input
                  id={id}
                  type="checkbox"
                  checked={checked}
                  disabled={!checked && full}
                  onChange={() => toggle(title)}
                />
                {title}
              </label>
            );
          })
        )}
      </div>
    </div>
  );
}
