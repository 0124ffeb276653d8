export function Icon({ size = 18, children, className }) {
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox="0 0 20 20"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export const WarningIcon = (p) => (
  <Icon {...p}>
    <path d="M10 2.75 18 16.5H2z" />
    <path d="M10 8v3.75M10 14.1v.1" strokeWidth="1.8" />
  </Icon>
);

export const OkIcon = (p) => (
  <Icon {...p}>
    <circle cx="10" cy="10" r="7.5" />
    <path d="m6.75 10.25 2.25 2.25 4.25-4.75" strokeWidth="1.8" />
  </Icon>
);

export const FailIcon = (p) => (
  <Icon {...p}>
    <circle cx="10" cy="10" r="7.5" />
    <path d="m7.25 7.25 5.5 5.5M12.75 7.25l-5.5 5.5" strokeWidth="1.8" />
  </Icon>
);

export const FileIcon = (p) => (
  <Icon {...p}>
    <path d="M5 2.5h6.5l3.5 3.5v11a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1v-13.5a1 1 0 0 1 1-1z" />
    <path d="M11.5 2.5V6H15" />
  </Icon>
);

export const FolderIcon = (p) => (
  <Icon {...p}>
    <path d="M2.5 5.5a1 1 0 0 1 1-1h4l1.5 2h7.5a1 1 0 0 1 1 1v7.5a1 1 0 0 1-1 1h-13a1 1 0 0 1-1-1z" />
  </Icon>
);

export const PlusIcon = (p) => (
  <Icon {...p}>
    <path d="M10 4v12M4 10h12" strokeWidth="1.8" />
  </Icon>
);
