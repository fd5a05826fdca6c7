import { useMemo } from 'react';
import type { PageMetadata, RadioOption } from '../../lib/config/menu-data';
import { vfdPortTopic, selectionTitle } from '../../lib/config/menu-generators';
import type { OptionContext } from '../../lib/config/option-generator';
import { OPTION_GENERATORS } from '../../lib/config/option-generators';
import { optionTopics, topicCheckTopics } from '../../lib/config/radio-rules';
import { useConfigSelection } from '../../lib/config/SelectionContext';
import { useMqttTopicPayloads } from '../../lib/config/useMqttTopicPayloads';
import { useConfigNavigation } from './config-context';

// A radio page's options and the unit values they are judged by: the page's own options
// with its generator's merged over them, and one subscription for every topic named.

export function useRadioOptions(metadata: PageMetadata, pageOptions: Record<string, RadioOption>) {
  const { version } = useConfigNavigation();
  const selection = useConfigSelection();
  const call = metadata.parse?.[0];
  const generator = call ? OPTION_GENERATORS[call.fn] : undefined;
  const args = useMemo(() => call?.args ?? {}, [call]);
  const ctx: OptionContext = useMemo(
    () => ({
      selectedCircuit: selection.selectedCircuit,
      selectedCompressor: selection.selectedCompressor,
      selectedBoardNum: selection.selectedBoardNum,
      selectedVfdNum: selection.selectedVfdNum,
      version,
    }),
    [
      selection.selectedCircuit,
      selection.selectedCompressor,
      selection.selectedBoardNum,
      selection.selectedVfdNum,
      version,
    ],
  );
  const titleTopic = call?.fn === 'useVfdPort' ? vfdPortTopic(args) : null;
  const generatorTopics = useMemo(() => {
    const topics = generator?.topics(args, ctx) ?? [];
    return titleTopic ? [...topics, titleTopic] : topics;
  }, [generator, args, ctx, titleTopic]);
  const generatorValues = useMqttTopicPayloads(generatorTopics);
  const options = useMemo(() => {
    if (!generator) return pageOptions;
    return { ...pageOptions, ...generator.options(args, generatorValues, ctx, pageOptions) };
  }, [generator, args, generatorValues, ctx, pageOptions]);

  const topics = useMemo(() => {
    const list = Object.values(options).flatMap(optionTopics);
    list.push(...topicCheckTopics(metadata.topicCheck));
    for (const t of [metadata.tonnageTopic, metadata.voltageTopic, metadata.setpointButton?.topic]) {
      if (t) list.push(t);
    }
    return list;
  }, [options, metadata]);
  const pageValues = useMqttTopicPayloads(topics);
  const values = useMemo(() => ({ ...generatorValues, ...pageValues }), [generatorValues, pageValues]);

  let title = metadata.pageTitle;
  const initial = call?.args?.intialTitle;
  if (titleTopic && typeof initial === 'string') {
    const selected = values[titleTopic];
    title = initial.replace('%', selectionTitle(selected === undefined ? '' : String(selected)));
  }
  return { options, values, title };
}
