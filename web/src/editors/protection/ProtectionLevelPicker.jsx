// The three levels as option cards; Lockdown asks for a confirmation first.
import { useState } from 'react';
import { Button, OptionCard, RadioGroup, Sheet } from '../../frame/widgets.jsx';
import { levelTexts, lockdownWarning, protectionLevels } from './policy.js';

export function ProtectionLevelPicker({ value, onChange, disabled = false }) {
  const [confirming, setConfirming] = useState(false);
  const [understood, setUnderstood] = useState(false);
  const choose = (level) => {
    if (level === 'lockdown' && value !== 'lockdown') {
      setUnderstood(false);
      setConfirming(true);
      return;
    }
    onChange(level);
  };
  const current = levelTexts[value]?.label ?? levelTexts.standard.label;
  return (
    <>
      <RadioGroup label="Protection level">
        {protectionLevels.map((level) => (
          <OptionCard
            key={level}
            data-testid={`protection-level-${level}`}
            selected={value === level}
            disabled={disabled}
            title={levelTexts[level].label}
            line={levelTexts[level].line}
            extra={levelTexts[level].macos}
            onSelect={() => choose(level)}
          />
        ))}
      </RadioGroup>
      <Sheet
        open={confirming}
        title="Lockdown is one-way from this device"
        onClose={() => setConfirming(false)}
        data-testid="lockdown-sheet"
        footer={
          <>
            <Button variant="ghost" data-testid="lockdown-keep" onClick={() => setConfirming(false)}>
              {`Keep ${current}`}
            </Button>
            <Button
              data-testid="lockdown-use"
              disabled={!understood}
              onClick={() => {
                setConfirming(false);
                onChange('lockdown');
              }}
            >
              Use Lockdown
            </Button>
          </>
        }
      >
        <p>{lockdownWarning}</p>
        <p className="text-muted">We’ll create a hidden Omba administrator and make you a standard user. You’ll need your password once.</p>
        <label className="flex items-start gap-2">
          <input type="checkbox" data-testid="lockdown-understood" checked={understood} onChange={(event) => setUnderstood(event.target.checked)} className="mt-1 size-4 accent-accent" />
          <span>I understand I won’t get administrator rights back without break glass.</span>
        </label>
      </Sheet>
    </>
  );
}
