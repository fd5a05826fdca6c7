import { Icon } from '../../components/icons/Icon';

/** The footer note of a configuration page, with its info icon. */
export function InfoNote({ text }: { text: string }) {
  return (
    <p className="config-info-text font-14-regular">
      <Icon name="info" width={16} height={16} /> {text}
    </p>
  );
}
