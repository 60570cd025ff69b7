import { useEffect, useRef, useState } from "react";
import { fill } from "../../base/i18n";
import { Icon } from "../../document/icons";
import { useTranslator } from "../../document/language";
import { splitTagInput, suggestTags, tagsOf, type TagIndex } from "./tags";

// The sidebar's tag editor: replaces the tags of one file or of a selection.
export function TagEditor({
  paths,
  index,
  onSubmit,
  onClose,
}: {
  paths: string[];
  index: TagIndex;
  onSubmit: (tags: string[]) => void;
  onClose: () => void;
}) {
  const t = useTranslator();
  const single = paths.length === 1 ? paths[0] : null;
  const current = single ? tagsOf(index, single) : [];
  const [text, setText] = useState(current.join(" "));
  const typed = splitTagInput(text);
  const suggestions = single ? suggestTags(index, single, typed, 6) : [];
  return (
    <div className="vesk-sidebar__tag-editor" data-vesk-tag-editor="" data-no-drag="">
      <input
        autoFocus
        value={text}
        placeholder={t("newTagPlaceholder")}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.nativeEvent.isComposing) {
            e.preventDefault();
            onSubmit(splitTagInput(text));
          } else if (e.key === "Escape") {
            e.preventDefault();
            onClose();
          }
        }}
      />
      {suggestions.length > 0 && (
        <div className="vesk-sidebar__tag-suggest">
          <span>{t("tagSuggested")}</span>
          {suggestions.map((s) => (
            <button key={s} type="button" onClick={() => setText((v) => (v.trim() === "" ? s : v.trimEnd() + " " + s))}>
              {s}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

// The tags of the open document, above its view.
export function TagBar({
  path,
  index,
  onSetTags,
}: {
  path: string;
  index: TagIndex;
  onSetTags: (paths: string[], tags: string[]) => void;
}) {
  const t = useTranslator();
  const tags = tagsOf(index, path);
  const [showAll, setShowAll] = useState(false);
  const [adding, setAdding] = useState(false);
  const [text, setText] = useState("");
  const done = useRef(false);
  useEffect(() => {
    setShowAll(false);
    setAdding(false);
    setText("");
  }, [path]);
  const shown = showAll ? tags : tags.slice(0, 3);
  const hidden = tags.length - shown.length;
  const commit = (extra: string[]) => {
    const next = [...tags, ...extra.filter((x) => !tags.includes(x))];
    if (next.length !== tags.length) onSetTags([path], next);
  };
  const suggestions = suggestTags(index, path, [...tags, ...splitTagInput(text)], 5);
  return (
    <div className="vesk-tagbar" data-vesk-tag-bar="">
      {shown.map((tag) => (
        <span key={tag} className="vesk-tagbar__tag" data-vesk-tag={tag}>
          {tag}
          <button
            type="button"
            title={t("removeTag")}
            aria-label={t("removeTag")}
            onClick={() => onSetTags([path], tags.filter((x) => x !== tag))}
          >
            <Icon name="close" />
          </button>
        </span>
      ))}
      {hidden > 0 && (
        <button type="button" className="vesk-tagbar__more" onClick={() => setShowAll(true)}>
          {fill(t("moreTags"), { n: hidden })}
        </button>
      )}
      {adding ? (
        <span className="vesk-tagbar__add">
          <input
            autoFocus
            value={text}
            placeholder={t("newTagPlaceholder")}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                e.preventDefault();
                done.current = true;
                commit(splitTagInput(text));
                setAdding(false);
                setText("");
              } else if (e.key === "Escape") {
                e.preventDefault();
                done.current = true;
                setAdding(false);
                setText("");
              }
            }}
            onBlur={() => {
              if (!done.current) commit(splitTagInput(text));
              done.current = false;
              setAdding(false);
              setText("");
            }}
          />
          {suggestions.map((s) => (
            <button
              key={s}
              type="button"
              className="vesk-tagbar__suggest"
              onMouseDown={(e) => {
                e.preventDefault();
                commit([s]);
              }}
            >
              {s}
            </button>
          ))}
        </span>
      ) : (
        <button type="button" className="vesk-tagbar__plus" title={t("addTag")} aria-label={t("addTag")} onClick={() => setAdding(true)}>
          <Icon name="plus" />
        </button>
      )}
    </div>
  );
}
