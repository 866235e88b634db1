// A list of the sentences of what a household sees or never sees.
export function SharingList({ lines }) {
  return (
    <ul className="list-disc pl-5 text-small text-ink">
      {lines.map((line) => (
        <li key={line}>{line}</li>
      ))}
    </ul>
  );
}
