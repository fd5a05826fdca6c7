// Which unit topics carry commands rather than state. A command is published once and
// never retained: a retained command would run again whenever the unit's broker hands
// it to a new subscriber (the unit restarting, a console connecting).

const COMMAND_TOPICS = new Set(['cfg/i/gc/doConfig', 'ctrl/i/config/command', 'Corvane/IPConfigChange']);

/** Apply, restore and reset commands, station commands, the address change. */
export const isCommandTopic = (topic: string) => COMMAND_TOPICS.has(topic) || topic.startsWith('ctrl/');

/** The retain flag a configuration write of this topic carries. */
export const retainFor = (topic: string) => !isCommandTopic(topic);
