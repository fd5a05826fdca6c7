// The radio group that picks the data format of an import or an export.

export type TrendFormat = 'csv' | 'native';

export function FormatChoice(props: {
  /** The group's accessible name and the radios' form name. */
  label: string;
  name: string;
  options: readonly (readonly [TrendFormat, string])[];
  value: TrendFormat;
  disabled: boolean;
  onChange: (format: TrendFormat) => void;
}) {
  return (
    <div role="radiogroup" aria-label={props.label} className="trend-format">
      {props.options.map(([kind, text]) => (
        <label key={kind}>
          <input
            type="radio"
            name={props.name}
            checked={props.value === kind}
            disabled={props.disabled}
            onChange={() => props.onChange(kind)}
          />
          {text}
        </label>
      ))}
    </div>
  );
}
