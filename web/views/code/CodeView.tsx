import { useEffect, useRef } from "react";
import { Compartment, EditorState, type Extension } from "@codemirror/state";
import {
  EditorView,
  drawSelection,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
} from "@codemirror/view";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import {
  LanguageDescription,
  bracketMatching,
  defaultHighlightStyle,
  foldGutter,
  foldKeymap,
  syntaxHighlighting,
} from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { oneDark } from "@codemirror/theme-one-dark";
import "./code.css";

export interface CodeViewProps {
  value: string;
  onChange?: (text: string) => void;
  filename: string;
  editable?: boolean;
  onReady?: () => void;
}

export function languageFor(filename: string): LanguageDescription | null {
  const name = filename.slice(filename.lastIndexOf("/") + 1);
  return LanguageDescription.matchFilename(languages, name);
}

function usesLightTheme(root: HTMLElement): boolean {
  return root.hasAttribute("data-skin") && root.getAttribute("data-theme") !== "dark";
}

const lightTheme: Extension = [syntaxHighlighting(defaultHighlightStyle, { fallback: true })];
const fill = EditorView.theme({ "&": { height: "100%" }, ".cm-scroller": { overflow: "auto" } });

export function CodeView({ value, onChange, filename, editable = false, onReady }: CodeViewProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const lastValue = useRef(value);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const compartments = useRef({ lang: new Compartment(), edit: new Compartment(), theme: new Compartment() });

  const editExtensions = (on: boolean): Extension => [
    EditorView.editable.of(on),
    EditorState.readOnly.of(!on),
    on ? [highlightActiveLine(), highlightActiveLineGutter()] : [],
  ];
  const themeExtension = (): Extension => (usesLightTheme(document.documentElement) ? lightTheme : oneDark);

  useEffect(() => {
    const c = compartments.current;
    const v = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: value,
        extensions: [
          lineNumbers(),
          foldGutter(),
          highlightSpecialChars(),
          history(),
          drawSelection(),
          bracketMatching(),
          keymap.of([...defaultKeymap, ...historyKeymap, ...foldKeymap]),
          fill,
          c.lang.of([]),
          c.edit.of(editExtensions(editable)),
          c.theme.of(themeExtension()),
          EditorView.updateListener.of((u) => {
            if (!u.docChanged) return;
            const text = u.state.doc.toString();
            lastValue.current = text;
            onChangeRef.current?.(text);
          }),
        ],
      }),
    });
    view.current = v;
    const observer = new MutationObserver(() => v.dispatch({ effects: c.theme.reconfigure(themeExtension()) }));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-skin", "data-theme", "style"] });
    return () => {
      observer.disconnect();
      v.destroy();
      view.current = null;
    };
    // The editor is made once; later inputs arrive through the effects below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const v = view.current;
    if (!v || value === lastValue.current) return;
    lastValue.current = value;
    if (v.state.doc.toString() !== value) v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: value } });
  }, [value]);

  useEffect(() => {
    view.current?.dispatch({ effects: compartments.current.edit.reconfigure(editExtensions(editable)) });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editable]);

  useEffect(() => {
    let current = true;
    const desc = languageFor(filename);
    const c = compartments.current;
    view.current?.dispatch({ effects: c.lang.reconfigure([]) });
    if (desc) {
      desc.load().then(
        (support) => {
          if (current) view.current?.dispatch({ effects: c.lang.reconfigure(support) });
        },
        () => {},
      );
    }
    return () => {
      current = false;
    };
  }, [filename]);

  useEffect(() => {
    if (!onReady) return;
    const id = requestAnimationFrame(() => onReady());
    return () => cancelAnimationFrame(id);
  }, [filename, value, onReady]);

  return <div ref={host} className="vesk-code-view" data-reading-copy={editable ? "editing" : "supported"} />;
}
