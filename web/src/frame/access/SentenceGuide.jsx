// Leads the person through the pass-sentence one word at a time.
import { matchSentence } from './sentence.js';

export function SentenceGuide({ words, typed }) {
  const list = Array.isArray(words) ? words : [];
  const progress = matchSentence(list, typed);
  const wrong = progress.wrongAt !== null || progress.partialWrong;
  const accepted = list.slice(0, progress.wrongAt ?? progress.matched);
  const nextIndex = progress.wrongAt ?? progress.matched;
  const remaining = Math.max(0, progress.total - nextIndex - 1);
  return (
    <div data-testid="sentence-guide" aria-live="polite" className="flex min-h-11 flex-wrap items-baseline gap-x-1.5 rounded-chip bg-surface-alt p-3 text-body">
      {accepted.length ? <span className="text-ink">{accepted.join(' ')}</span> : null}
      {progress.done ? (
        <span data-testid="sentence-done" className="font-semibold text-tone-good-fg">
          ✓ Press Enter to unlock
        </span>
      ) : (
        <>
          {nextIndex < list.length ? (
            <span
              data-testid="sentence-next"
              className={`rounded px-1 font-semibold ${wrong ? 'bg-tone-alert-bg text-tone-alert-fg' : 'bg-tone-info-bg text-tone-info-fg'}`}
            >
              {list[nextIndex]}
            </span>
          ) : null}
          {remaining > 0 ? <span className="text-small text-muted">+{remaining} more</span> : null}
          {wrong ? (
            <span data-testid="sentence-wrong" className="text-small text-tone-alert-fg">
              {progress.wrongAt !== null ? 'fix the word that doesn’t match' : 'not this word'}
            </span>
          ) : null}
        </>
      )}
    </div>
  );
}
