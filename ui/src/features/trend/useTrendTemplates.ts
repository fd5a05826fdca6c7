import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  builtInTemplate,
  isBuiltIn,
  MAX_TEMPLATES,
  newTemplateId,
  uniqueName,
  type TrendMode,
  type TrendTemplate,
} from './template-rules';
import { trendCommands, type TrendCommands } from './trend-commands';

// The template store of the Trend Logs page for one mode: the list (built-in first),
// the current template, the unit defaults and the unsaved-changes flag. The list is
// always reread from the back end after a change; failures are thrown to the page.

export interface TemplateStore {
  templates: TrendTemplate[];
  current: TrendTemplate;
  defaults: Readonly<Record<string, string>>;
  loading: boolean;
  loaded: boolean;
  hasChanges: boolean;
  load: () => Promise<TrendTemplate[]>;
  create: (t: Omit<TrendTemplate, 'id' | 'createdAt' | 'updatedAt' | 'isDefault'>) => Promise<string>;
  update: (id: string, changes: Partial<TrendTemplate>) => Promise<TrendTemplate>;
  remove: (id: string) => Promise<void>;
  select: (id: string) => TrendTemplate;
  setUnitDefault: (deviceId: string, templateId: string) => Promise<void>;
  markChanged: (changed: boolean) => void;
}

export function useTrendTemplates(mode: TrendMode, commands: TrendCommands = trendCommands): TemplateStore {
  const [templates, setTemplates] = useState<TrendTemplate[]>(() => [builtInTemplate()]);
  const [currentId, setCurrentId] = useState<string>(builtInTemplate().id);
  const [defaults, setDefaults] = useState<Record<string, string>>({});
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [hasChanges, setHasChanges] = useState(false);
  const list = useRef(templates);
  list.current = templates;
  const defaultsRef = useRef(defaults);
  defaultsRef.current = defaults;

  const load = useCallback(async () => {
    setLoading(true);
    let next = [builtInTemplate()];
    try {
      const stored = await commands.getTrendTemplates(mode);
      next = [builtInTemplate(), ...(Array.isArray(stored) ? stored : [])];
      const map = await commands.getTemplateDeviceDefaults(mode);
      setDefaults(map && typeof map === 'object' ? map : {});
    } catch (error) {
      console.error('[TrendTemplates] Failed to load templates:', error);
      next = [builtInTemplate()];
      setDefaults({});
    } finally {
      setLoading(false);
      setLoaded(true);
    }
    setTemplates(next);
    list.current = next;
    setCurrentId((id) => (next.some((t) => t.id === id) ? id : builtInTemplate().id));
    return next;
  }, [commands, mode]);

  useEffect(() => {
    setLoaded(false);
    setCurrentId(builtInTemplate().id);
    setHasChanges(false);
    void load();
  }, [load]);

  const create = useCallback<TemplateStore['create']>(
    async (t) => {
      if (list.current.length >= MAX_TEMPLATES + 1) throw new Error('Maximum of 50 templates allowed');
      const now = Date.now();
      const record: TrendTemplate = {
        ...t,
        id: newTemplateId(now),
        createdAt: now,
        updatedAt: now,
        isDefault: false,
      };
      if (!record.description) delete record.description;
      await commands.saveTrendTemplate(record);
      await load();
      return record.id;
    },
    [commands, load],
  );

  const update = useCallback<TemplateStore['update']>(
    async (id, changes) => {
      if (isBuiltIn({ id })) throw new Error('Cannot modify the default template');
      const old = list.current.find((t) => t.id === id);
      if (!old) throw new Error('Template not found');
      const next: TrendTemplate = { ...old, ...changes, id, updatedAt: Date.now() };
      if (changes.name !== undefined) {
        const others = list.current.filter((t) => t.id !== id).map((t) => t.name);
        next.name = uniqueName(changes.name, others);
      }
      if (!next.description) delete next.description;
      await commands.saveTrendTemplate(next);
      await load();
      return next;
    },
    [commands, load],
  );

  const saveDefaults = useCallback(
    async (map: Record<string, string>) => {
      await commands.saveTemplateDeviceDefaults(map, mode);
      setDefaults(map);
    },
    [commands, mode],
  );

  const remove = useCallback<TemplateStore['remove']>(
    async (id) => {
      if (isBuiltIn({ id })) throw new Error('Cannot delete the default template');
      await commands.deleteTrendTemplate(id, mode);
      const kept = Object.fromEntries(Object.entries(defaultsRef.current).filter(([, t]) => t !== id));
      if (Object.keys(kept).length !== Object.keys(defaultsRef.current).length) await saveDefaults(kept);
      await load();
      setCurrentId((current) => (current === id ? builtInTemplate().id : current));
    },
    [commands, mode, load, saveDefaults],
  );

  const select = useCallback((id: string) => {
    const found = list.current.find((t) => t.id === id) ?? list.current[0];
    setCurrentId(found.id);
    return found;
  }, []);

  const setUnitDefault = useCallback(
    (deviceId: string, templateId: string) =>
      saveDefaults({ ...defaultsRef.current, [deviceId]: templateId }),
    [saveDefaults],
  );

  const current = templates.find((t) => t.id === currentId) ?? templates[0];
  return useMemo(
    () => ({
      templates,
      current,
      defaults,
      loading,
      loaded,
      hasChanges,
      load,
      create,
      update,
      remove,
      select,
      setUnitDefault,
      markChanged: setHasChanges,
    }),
    [
      templates,
      current,
      defaults,
      loading,
      loaded,
      hasChanges,
      load,
      create,
      update,
      remove,
      select,
      setUnitDefault,
    ],
  );
}
