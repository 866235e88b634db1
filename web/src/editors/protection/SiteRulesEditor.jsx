// The kinds of site the filter covers and the two host lists.
import { Chip, ListEditor } from '../../frame/widgets.jsx';
import { normalizeSiteHost, siteCategories } from './policy.js';

export function SiteRulesEditor({ value, onChange, disabled = false }) {
  const toggle = (id) => {
    const categories = value.categories.includes(id) ? value.categories.filter((each) => each !== id) : [...value.categories, id];
    onChange({ ...value, categories });
  };
  return (
    <div className="flex flex-col gap-3">
      <div>
        <p className="mb-1 text-caption font-semibold text-muted">Kinds of site to cover</p>
        <div className="flex flex-wrap gap-1.5">
          {siteCategories.map((category) => (
            <Chip key={category.id} data-testid={`site-category-${category.id}`} title={category.covers} selected={value.categories.includes(category.id)} disabled={disabled} onClick={() => toggle(category.id)}>
              {category.label}
            </Chip>
          ))}
        </div>
      </div>
      <ListEditor
        label="Always cover these sites"
        data-testid="sites-blocked"
        items={value.blocked}
        normalize={normalizeSiteHost}
        placeholder="example.com"
        disabled={disabled}
        onChange={(blocked) => onChange({ ...value, blocked })}
      />
      <ListEditor
        label="Never cover these sites"
        data-testid="sites-allowed"
        items={value.allowed}
        normalize={normalizeSiteHost}
        placeholder="school.example.edu"
        emptyText="None. Omba still looks at these pages; it just doesn’t cover them by rule."
        disabled={disabled}
        onChange={(allowed) => onChange({ ...value, allowed })}
      />
    </div>
  );
}
