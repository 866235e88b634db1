// The guidelines and firmness editors, shared by the setup wizard and the
// guidelines section of Settings. Both are controlled: they show `value`,
// report every change as a whole new value through `onChange` and save
// nothing; the host saves `composeGuidelines(...)` as `intention` and the
// word as `strictness`.
//
//   <GuidelinesEditor value={{presetIds, freeText}} onChange={(next) => …} disabled={false} />
//   <FirmnessEditor value="firm" onChange={(word) => …} disabled={false} />
import { useId } from 'react';
import { Card, Chip, Field, OptionCard, RadioGroup, TextArea } from '../../frame/widgets.jsx';
import {
  composeGuidelines,
  firmnessTexts,
  firmnessWords,
  guidelinePresets,
  guidelinesCounter,
  guidelinesMaxChars,
  togglePreset,
} from './guidelines.js';

const PLACEHOLDER = 'Anything else, in your own words. ‘No dating apps after 10 pm.’';

export function GuidelinesEditor({ value, onChange, disabled = false }) {
  const presetIds = Array.isArray(value?.presetIds) ? value.presetIds : [];
  const freeText = typeof value?.freeText === 'string' ? value.freeText : '';
  const composed = composeGuidelines(presetIds, freeText);
  const counter = guidelinesCounter(composed);
  const chipsLabel = useId();
  return (
    <div className="grid gap-4" data-testid="guidelines-editor">
      <div className="grid gap-2">
        <p id={chipsLabel} className="text-caption font-semibold text-muted">
          Guidelines
        </p>
        <div role="group" aria-labelledby={chipsLabel} className="flex flex-wrap gap-2">
          {guidelinePresets.map((preset) => (
            <Chip
              key={preset.id}
              data-testid={`guideline-chip-${preset.id}`}
              selected={presetIds.includes(preset.id)}
              disabled={disabled}
              onClick={() => onChange?.(togglePreset({ presetIds, freeText }, preset.id))}
            >
              {preset.label}
            </Chip>
          ))}
        </div>
      </div>
      <Field label="In your own words (optional)">
        <TextArea
          data-testid="guidelines-free-text"
          value={freeText}
          maxLength={guidelinesMaxChars}
          placeholder={PLACEHOLDER}
          disabled={disabled}
          onChange={(next) => onChange?.({ presetIds: [...presetIds], freeText: next.slice(0, guidelinesMaxChars) })}
        />
      </Field>
      {counter ? (
        <p data-testid="guidelines-counter" className="text-small text-muted">
          {counter}
        </p>
      ) : null}
      {composed ? (
        <Card tone="info" data-testid="guidelines-readback">
          <p className="text-caption font-semibold text-muted">This is what Omba will read</p>
          <p className="whitespace-pre-wrap break-words text-body">{composed}</p>
        </Card>
      ) : null}
    </div>
  );
}

export function FirmnessEditor({ value, onChange, disabled = false }) {
  return (
    <div className="grid gap-2" data-testid="firmness-editor">
      <p aria-hidden="true" className="text-caption font-semibold text-muted">
        How firm
      </p>
      <RadioGroup label="How firm">
        {firmnessWords.map((word) => (
        <OptionCard
          key={word}
          data-testid={`firmness-${word}`}
          title={firmnessTexts[word].label}
          line={firmnessTexts[word].line}
          selected={value === word}
          disabled={disabled}
          onSelect={() => onChange?.(word)}
        />
        ))}
      </RadioGroup>
    </div>
  );
}
