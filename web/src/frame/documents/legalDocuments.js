// The four beta documents behind the consents of setup, readable at any
// time from a row of links: their texts, the version of the set, and where
// each has an online copy.
import { buildData } from '../../buildData.js';

const section = (heading, text) => ({ heading, text });

// Wording for review.
const terms = {
  slug: 'terms',
  label: 'Beta terms',
  title: 'Beta agreement and software license',
  intro:
    'This agreement is between you and the Omba beta operator. It covers your use of Omba Duvire, the Omba Portal and the services behind them during the private beta. By accepting it in setup you confirm that you have read it and agree to it.',
  sections: [
    section(
      'Who can participate',
      'The beta is open by invitation to adults in the United States who are at least 18 years old and able to enter a binding agreement. If you set Omba up on a device that someone else uses, you must have the right to do so and must follow the monitoring consent and acceptable use policy.',
    ),
    section(
      'What you agree to',
      'You agree to use Omba only for self-accountability or for content protection that the people involved know about, to keep your account and pairing codes to yourself, and to tell us about problems you notice. You agree not to use Omba to watch anyone in secret.',
    ),
    section(
      'License and ownership',
      'We grant you a personal, revocable, non-transferable license to install and use the beta software on devices you own or are allowed to manage, for as long as the beta lasts. The software and its parts remain ours or our licensors’. Components under open-source licenses stay under those licenses.',
    ),
    section(
      'Cost and third parties',
      'The beta may be free or may include a paid plan described at sign-up. Some choices send checks to third-party decision providers under their own terms, for example when you bring your own key. You are responsible for the charges and terms of any provider you choose.',
    ),
    section(
      'Cancellation and device removal',
      'You can stop at any time by cancelling in the Omba Portal and removing Omba from each device. Where Omba guards itself against being switched off, removal may need the password, pass-sentence or household approval that was set up for that device.',
    ),
    section(
      'Accounts and device control',
      'A household owner can manage the devices paired to the household from the Portal. Changes made there can override settings on a device. Keep the owner account secure, because whoever controls it controls the paired devices’ settings.',
    ),
    section(
      'Beta risks',
      'The beta is unfinished. It can miss things it should catch, step in when it should not, slow a device down, or cover the screen when screen access or a model fails. Do not rely on it as your only safeguard for anyone’s safety.',
    ),
    section(
      'Content and feedback',
      'You keep the rights to your own content. If you send us feedback, ideas or reports, we may use them to improve Omba without owing you anything for them, and we will not publish your personal information with them.',
    ),
    section(
      'Leaving and changes',
      'We may change, pause or end the beta, or these terms, with notice through the app or by email where we can. If you keep using Omba after a change takes effect, the new terms apply; if you do not agree, stop using Omba and remove it.',
    ),
    section(
      'Warranties and responsibility',
      'The beta is provided as is, without warranties of any kind to the extent the law allows. To the extent the law allows, our total responsibility for any claim about the beta is limited to the amount you paid for it in the twelve months before the claim.',
    ),
    section(
      'Resolving concerns',
      'If something goes wrong, reply to your beta invitation first so we can try to fix it informally. If that does not resolve it, the laws of the state named in your invitation govern this agreement, without regard to conflict-of-law rules.',
    ),
  ],
};

// Wording for review.
const privacy = {
  slug: 'privacy',
  label: 'Privacy',
  title: 'Privacy notice',
  intro:
    'This notice explains what information the Omba beta collects, why, where it goes and the choices you have. Omba is designed to decide on the device or with the provider you choose, and to keep as little as it needs.',
  sections: [
    section('Visiting and contacting us', 'When you visit our web site or write to us, we receive what you send and basic technical details such as your address and browser type. We use them to answer you and to keep the site working.'),
    section(
      'Accounts and households',
      'A household account holds the owner’s email address, the household name, the paired devices and their settings. We use it to sign you in, to pair devices and to send each device its household’s settings.',
    ),
    section('Subscription payments', 'If a paid plan applies, payments are handled by a payment processor. We receive whether a payment succeeded and a reference to it, not your full card number.'),
    section(
      'Monitoring and automated decisions',
      'On a monitored device, Omba reads the app in front, the window title, the page address, text on the screen and, where enabled, screen images and typing. An automated check compares them with the written guidelines and decides whether to remind, cover or lock. The screen “What Omba sees” shows exactly what a device reads.',
    ),
    section(
      'Where checks go',
      'On-device checks stay on the device. With your own key, checks go to the provider you chose. With Omba Cloud, checks go through Omba’s servers to the decision model we use, which processes them only to answer the check.',
    ),
    section(
      'Who else can see information',
      'A household owner can see what the household’s data-collection level allows: status, step-ins and their reasons, and, at higher levels, notes, screenshots and typing. Omba never gives a household a direct export of your inbox, files, photo library or browser history.',
    ),
    section('Other disclosures', 'We share information with service providers who run parts of Omba for us, when the law requires it, or to protect someone from serious harm. We do not sell personal information.'),
    section('Cookies and local storage', 'The app keeps a few settings in the web view’s local storage, such as whether setup is finished. Our web site uses only the cookies it needs to sign you in.'),
    section(
      'Retention and security',
      'Devices keep their own record of decisions in a hash-chained ledger. Household information is kept while the household exists and deleted within 30 days after it is closed, unless the law requires longer. Information is encrypted in transit.',
    ),
    section('Your choices and requests', 'You can change what a device collects in Settings or in the Portal, unpair a device, and ask us for a copy of your information, a correction or its deletion by replying to your beta invitation.'),
    section('Children and updates', 'The beta accounts are for adults. A household may protect a child’s device with the child’s knowledge. We will tell you about material changes to this notice in the app or by email.'),
  ],
};

// Wording for review.
const consent = {
  slug: 'consent',
  label: 'Monitoring consent',
  title: 'Monitoring and device authorization',
  intro:
    'Omba watches the screen of the device it runs on. This consent confirms that you are allowed to set it up on this device and that the person who uses it knows what Omba does.',
  sections: [
    section(
      'Before pairing',
      'Before you pair a device with a household, tell the person who uses it that Omba will run, what it reads, what the household can see and how to raise concerns. Do not pair a device whose user has not been told.',
    ),
    section(
      'Collection and transmission',
      'Omba reads the app in front, window titles, page addresses, text on the screen and, where enabled, screen images and typing, at each check. Depending on the choice of decision model, checks stay on the device or go to the chosen provider or to Omba Cloud.',
    ),
    section('Household sharing', 'A paired device shares with its household what the data-collection level allows. The level and what it includes are shown in setup, in Settings and on the screen “What Omba sees”.'),
    section(
      'Device effects',
      'Omba can show reminders, cover the screen and lock it for a while. It filters some sites and can resist being closed or removed, as set up. It needs screen access and may cover the screen when that access is missing.',
    ),
    section('Withdrawing', 'You can withdraw this consent by removing Omba from the device. On a household device, ask the household owner to unpair it in the Portal first; some protections ask for approval before they turn off.'),
    section('Record for each participant', 'Keep a copy of this consent for each person whose device you set up, with the date and the version shown above. The version of the documents each device accepted is stored with its setup.'),
  ],
};

// Wording for review.
const use = {
  slug: 'use',
  label: 'Acceptable use',
  title: 'Acceptable use policy',
  intro: 'Omba is for accountability that the people involved have agreed to and for protecting people from content they do not want. This policy sets out what that excludes.',
  sections: [
    section(
      'No surveillance or coercion',
      'Do not use Omba to monitor anyone in secret, to track a partner or another adult without their free agreement, or to pressure, threaten or control anyone. Do not hide Omba from the person whose device it runs on.',
    ),
    section('Limit collection', 'Choose the lowest data-collection level that serves its purpose. Turn on screenshots and typing capture only when they are needed and the person knows.'),
    section(
      'Household responsibilities',
      'A household owner is responsible for the devices paired to the household, for telling their users what Omba does, and for handling what they see with care. Share screenshots and notes only with those who need them.',
    ),
    section('Protect access', 'Keep the owner account, passwords, pass-sentences and pairing codes private. Do not give anyone the means to loosen protections they are not meant to control.'),
    section(
      'Reporting and enforcement',
      'Report misuse by replying to your beta invitation. We may suspend or end access for accounts that break this policy and, where someone is at risk, act as the law allows or requires.',
    ),
  ],
};

export const legalDocuments = Object.freeze({
  version: '2026-12-14.3',
  siteHost: buildData.portalHost,
  operator: 'The Omba beta operator identified in your invitation',
  documents: [terms, privacy, consent, use],
});
