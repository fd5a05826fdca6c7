// The maker's mark: a stylised coil in the logo colour of the theme.
export function Logo({ className }: { className?: string }) {
  return (
    <svg className={className} width="28" height="28" viewBox="0 0 28 28" aria-hidden="true">
      <circle cx="14" cy="14" r="12" fill="none" stroke="currentColor" strokeWidth="2.4" />
      <path
        d="M7 15c2.5-5 4.5-5 7 0s4.5 5 7 0"
        fill="none"
        stroke="currentColor"
        strokeWidth="2.4"
        strokeLinecap="round"
      />
    </svg>
  );
}
